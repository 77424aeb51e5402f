"""The documentation, terms and demonstration pages in the real window scroll to their last
section inside the page's scroll container; the organization page, whose /api paths the window
answers with the landing page's HTML, says that it could not load or save instead of taking
that answer for a success."""
import json
import os
import secrets
import time
import urllib.request

from e2e_support import APP, WebDriverError, sign_out_earlier_session
from window_frame import wheel

HEIGHT = 800
TITLE_BAR = 32
# Each page, its last section and where the wheel turns. A section may be taller than the window,
# so the check is that wheeling reaches the container's end with the section's end in view. On the
# documentation the wheel turns over the table of contents, clear of the code blocks, which
# scroll sideways and would take the wheel for themselves.
LAST_SECTIONS = [
    ("/docs/", "#main-content main article > :last-child", 640),
    ("/docs/api/", "#main-content main article > :last-child", 1150),
    ("/docs/installation/", "#main-content main article > :last-child", 1150),
    ("/tos/", "[data-testid=terms-closing]", 640),
    ("/demo/", "[data-testid=demo-cta]", 640),
]

SCROLL = """const main = document.getElementById('main-content');
            const r = document.querySelector(arguments[0]).getBoundingClientRect();
            return {top: main.scrollTop, end: main.scrollHeight - main.clientHeight, bottom: r.bottom};"""


def wait_for(d, script, what, *args, tries=300):
    for _ in range(tries):
        try:
            if d.js(script, *args):
                return
        except WebDriverError:
            pass  # between documents: the driver cannot read a result then
        time.sleep(0.05)
    raise AssertionError(f"{what} never happened on {d.js('return location.href')}")


def wheel_to_end(d, selector, x):
    """Wheels down at (x, middle of the window) until the container reaches its end. The pointer
    moves between turns, so that each turn starts a gesture of its own on the page as it is then."""
    state = d.js(SCROLL, selector)
    for turn in range(150):
        if state["end"] > 0 and state["top"] >= state["end"] - 1:
            return state
        d.request("POST", d.path("/actions"), {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "x": x, "y": HEIGHT // 2 + turn % 2, "origin": "viewport",
                 "duration": 0}]}]})
        d.request("DELETE", d.path("/actions"))
        wheel(d, 400, x, HEIGHT // 2)
        time.sleep(0.1)
        state = d.js(SCROLL, selector)
    raise AssertionError(f"wheeling never reached the end: {state}")


def test_public_pages_scroll_to_their_last_section(d):
    for path, selector, x in LAST_SECTIONS:
        d.go(f"{APP}{path}")
        wait_for(d, "return !!document.querySelector('[data-morv-page-area] #main-content')"
                    " && !!document.querySelector(arguments[0])", f"{selector} rendering", selector)
        time.sleep(0.3)  # the page settles after hydration
        state = wheel_to_end(d, selector, x)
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
    sign_out_earlier_session(d)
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
