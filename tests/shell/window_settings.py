"""The documentation, terms and demonstration pages in the real window scroll to their last
section inside the page's scroll container; the organization page, whose /api paths the window
answers with the landing page's HTML, says that it could not load or save instead of taking
that answer for a success."""
import json
import os
import secrets
import time
import urllib.request

from e2e_support import APP
from window_frame import wheel

HEIGHT = 800
TITLE_BAR = 32
# Each page and its last section; a section may be taller than the window, so the check is that
# wheeling reaches the container's end with the section's end in view.
LAST_SECTIONS = [
    ("/docs/", "#main-content main article > :last-child"),
    ("/docs/api/", "#main-content main article > :last-child"),
    ("/docs/installation/", "#main-content main article > :last-child"),
    ("/tos/", "[data-testid=terms-closing]"),
    ("/demo/", "[data-testid=demo-cta]"),
]

SCROLL = """const main = document.getElementById('main-content');
            const r = document.querySelector(arguments[0]).getBoundingClientRect();
            return {top: main.scrollTop, end: main.scrollHeight - main.clientHeight, bottom: r.bottom};"""


def wait_for(d, script, what, *args, tries=300):
    for _ in range(tries):
        if d.js(script, *args):
            return
        time.sleep(0.05)
    raise AssertionError(f"{what} never happened on {d.js('return location.href')}")


def wheel_to_end(d, selector):
    """Wheels down over the middle of the page until the container stops moving."""
    last, still = None, 0
    for _ in range(200):
        state = d.js(SCROLL, selector)
        if state["top"] == last:
            still += 1
            if still >= 3:
                return state
        else:
            last, still = state["top"], 0
        wheel(d, 400, 640, HEIGHT // 2)
        time.sleep(0.05)
    raise AssertionError(f"wheeling never reached the end: {d.js(SCROLL, selector)}")


def test_public_pages_scroll_to_their_last_section(d):
    for path, selector in LAST_SECTIONS:
        d.go(f"{APP}{path}")
        wait_for(d, "return !!document.querySelector('[data-morv-page-area] #main-content')"
                    " && !!document.querySelector(arguments[0])", f"{selector} rendering", selector)
        state = wheel_to_end(d, selector)
        assert state["end"] > 0, (path, "the page is no taller than the window", state)
        assert state["top"] >= state["end"] - 1, (path, "wheeling stopped before the end", state)
        assert TITLE_BAR < state["bottom"] <= HEIGHT, (path, "the last section is out of view", state)


def service_call(path, body, token=None):
    headers = {"apikey": os.environ["MORV_E2E_ANON_KEY"], "Content-Type": "application/json"}
    if token:
        headers.update({"Authorization": f"Bearer {token}", "Prefer": "return=representation"})
    request = urllib.request.Request(os.environ["MORV_E2E_SERVICE_URL"] + path,
                                     data=json.dumps(body).encode(), method="POST", headers=headers)
    with urllib.request.urlopen(request, timeout=30) as response:
        return json.loads(response.read())


def new_account():
    tag = secrets.token_hex(4)
    email, password = f"window.{tag}@example.com", f"Pw-{tag}-123"
    service_call("/auth/v1/signup", {"email": email, "password": password,
                                     "data": {"username": f"win_{tag}", "account_type": "individual"}})
    token = service_call("/auth/v1/token?grant_type=password", {"email": email, "password": password})
    profile = service_call("/rest/v1/app_profiles", {"name": "Window desk", "role": "Analyst", "tags": []},
                           token["access_token"])
    return email, password, profile[0]["id"]


# Types into a React-controlled input the way a user's keystrokes reach it.
FILL = """const input = document.querySelector(arguments[0]);
          const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
          setter.call(input, arguments[1]);
          input.dispatchEvent(new Event('input', {bubbles: true}));"""

CLICK_BUTTON = """const button = [...document.querySelectorAll('button')]
                      .find((b) => b.textContent.trim() === arguments[0]);
                  if (!button) return false;
                  button.click();
                  return true;"""


def test_organization_writes_in_the_window_say_they_failed(d):
    d.stop()
    d.start(harness=True)
    email, password, profile_id = new_account()
    d.go(f"{APP}/login/?next=/app/settings/organization/")
    wait_for(d, "return !!document.querySelector('#email')", "the sign-in form")
    d.js("localStorage.setItem('morv_active_profile', arguments[0])", profile_id)
    d.js(FILL, "#email", email)
    d.js(FILL, "#password", password)
    d.js("document.querySelector('form button[type=submit]').click()")
    wait_for(d, "return location.pathname === '/app/settings/organization/'", "the sign-in")

    # Every read answers HTML: the page says so and offers the create card.
    wait_for(d, "return !!document.querySelector('[data-testid=org-load-failed]')", "the load notice")
    assert d.js(CLICK_BUTTON, "Create Organization")
    wait_for(d, "return !!document.querySelector('#org-name')", "the create form")
    d.js(FILL, "#org-name", "Window Org")
    d.js("document.querySelector('form[aria-label=\"Create organization\"]').requestSubmit()")
    wait_for(d, "return !!document.querySelector('[data-testid=org-write-failed]')", "the failure notice")
    assert d.js("return !!document.querySelector('form[aria-label=\"Create organization\"]')"), \
        "the form closed as if the organization had been created"
    assert d.js("return document.querySelector('#org-name').value") == "Window Org"
    assert not d.js("return !!document.querySelector('[data-testid=org-card]')")
    d.stop()


WINDOW_TESTS = [
    test_public_pages_scroll_to_their_last_section,
    test_organization_writes_in_the_window_say_they_failed,
]
