"""The signed-in workspace in the window, against the local service of the test export: a new
user signs up, signs in, creates a profile and reaches the dashboard; the engine badge; a
command the shell rejects reaches the page as its plain text."""
import os
import secrets
import shutil
import tempfile
import time

from e2e_support import APP, BUILD, SIGN_OUT, WebDriverError, headless_answer, sign_out_earlier_session
from window_frame import set_window_size
from window_settings import new_account, service_call

# Sets a controlled input's value the way typing does, so that the page's state follows.
FILL = """
const [selector, value] = arguments;
const input = document.querySelector(selector);
if (!input) return false;
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
setter.call(input, value);
input.dispatchEvent(new Event('input', { bubbles: true }));
return true;
"""

CLICK_TEXT = """
const [selector, text] = arguments;
const match = [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text);
if (!match) return false;
match.click();
return true;
"""


BADGE_TEXT = "const b = document.querySelector('[data-testid=engine-badge]'); return b ? b.textContent : null;"


def wait_for(d, script, *args, timeout=20.0):
    """Polls `script` (a function body returning a value) until it gives something truthy."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = d.js(script, *args)
        except WebDriverError as error:
            value = error  # between documents, or what the script needs is not there yet
        if value and not isinstance(value, WebDriverError):
            return value
        if time.monotonic() > deadline:
            page = d.js("return [location.href, document.body.textContent.slice(0, 400)]")
            raise AssertionError(f"timed out waiting for: {script.strip()[:120]}; last {value!r}; at {page}")
        time.sleep(0.1)


def fill(d, selector, value):
    wait_for(d, FILL, selector, value)


def click_text(d, selector, text):
    wait_for(d, CLICK_TEXT, selector, text)


def on_path(d, prefix):
    return wait_for(d, "return location.pathname.startsWith(arguments[0]) && location.pathname", prefix)


def sign_in_form(d, email, password):
    fill(d, "#email", email)
    fill(d, "#password", password)
    d.js("document.querySelector('form button[type=submit]').click()")


def signed_in_with_profile(d, path):
    """A new account with one active profile, "Window desk", signed in in a new window at
    `path`: the profile's id and the user's."""
    d.stop()
    d.start(harness=True)
    email, password, profile_id = new_account()
    sign_out_earlier_session(d)
    d.go(f"{APP}/login/?next={path}")
    wait_for(d, "return document.querySelector('#email') !== null")
    d.js("localStorage.setItem('morv_active_profile', arguments[0])", profile_id)
    sign_in_form(d, email, password)
    on_path(d, "/app/")
    d.go(f"{APP}{path}")
    user = service_call("/auth/v1/token?grant_type=password", {"email": email, "password": password})["user"]
    return profile_id, user["id"]


def test_new_user_signs_up_signs_in_and_reaches_the_dashboard(d):
    d.stop()
    d.start(harness=True)
    tag = secrets.token_hex(4)
    email, password = f"window.{tag}@example.com", "Str0ng-pass!"
    d.go(f"{APP}/login/?mode=signup&next=/app")
    fill(d, "#email", email)
    fill(d, "#username", f"win_{tag}")
    fill(d, "#password", password)
    fill(d, "#confirmPassword", password)
    d.js("document.querySelector('form input[type=checkbox]').click()")
    d.js("document.querySelector('form button[type=submit]').click()")
    # The service confirms at once: the new session goes on into the workspace, where a user
    # without a profile is sent to the chooser or the new-profile form.
    on_path(d, "/app/profiles")
    wait_for(d, "const t = document.body.textContent; "
                "return t.includes('Quick Start Templates') || t.includes('Set up a new profile for your workflow.')")

    assert wait_for(d, SIGN_OUT) == "out"
    on_path(d, "/login")
    wait_for(d, "return document.querySelector('#email') !== null")
    sign_in_form(d, email, password)
    # The gate sends a user without a profile to the chooser, the index page to the form; which
    # of the two comes last depends on the service's speed.
    if not on_path(d, "/app/profiles").startswith("/app/profiles/new"):
        click_text(d, "a", "Or create a custom profile")
    on_path(d, "/app/profiles/new")
    fill(d, "#profile-name", "Window Desk")
    # The first workflow preset, "Reconciliation".
    preset = wait_for(d, "const b = document.querySelector('form button[aria-pressed]'); if (!b) return null; "
                         "b.click(); return b.textContent")
    assert preset == "Reconciliation", preset
    wait_for(d, "const b = [...document.querySelectorAll('button[type=submit]')].find((x) => "
                "x.textContent.includes('Create & Enter Dashboard')); return b && !b.disabled")
    d.js("document.querySelector('button[type=submit]').click()")
    on_path(d, "/app/dashboard")
    wait_for(d, "return document.body.textContent.includes('Control Room')")
    # The first dashboard already names the new profile, in the header and the sidebar.
    header = wait_for(d, "const h = document.querySelector('[data-testid=header-profile]'); return h && h.textContent",
                      timeout=2.0)
    assert "Window Desk" in header, header
    assert "Window Desk" in d.js("const s = document.querySelector('[data-testid=sidebar-profile]');"
                                 "return s ? s.textContent : ''")
    # A new document on the same cookie jar and storage: the gate finds the new profile.
    d.go(f"{APP}/app/dashboard/")
    header = wait_for(d, "const h = document.querySelector('[data-testid=header-profile]'); return h && h.textContent")
    assert "Window Desk" in header, header
    d.stop()


def badge_sequence(d):
    """The badge's texts from the workspace's mount on: leave /app, watch, come back."""
    d.go(f"{APP}/app/activity/")
    wait_for(d, BADGE_TEXT)
    d.js("window.next.router.push('/harness/workspace/')")
    wait_for(d, "return document.querySelector('[data-testid=workspace-harness]') !== null")
    d.js("""window.__badgeTexts = [];
        new MutationObserver(() => {
          const b = document.querySelector('[data-testid=engine-badge]');
          const text = b ? b.textContent : null;
          if (text && window.__badgeTexts[window.__badgeTexts.length - 1] !== text) window.__badgeTexts.push(text);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
        window.next.router.push('/app/activity/');""")
    wait_for(d, "return window.__badgeTexts && window.__badgeTexts.length >= 1")
    return d


# One source file whose hash the target list lacks: the Bloom check has a query and a filter.
BLOOM_CHECKED = {
    "sourceFiles": [{"id": "s", "name": "s.pdf", "path": "s", "size": 1, "hash": "aa"}],
    "targetFiles": [{"id": "t", "name": "t.pdf", "path": "t", "size": 1, "hash": "bb"}],
}


def test_engine_badge_reads_cpu_then_the_engine_that_reconciles(d):
    # On the display the OpenGL software adapter outranks the software Vulkan device, and with no
    # Vulkan driver it is the only adapter. The warm-up thread creates the engine and the page's
    # calls use it from the main thread: the badge names that engine, and reports answer on it.
    icd = os.environ.get("VK_ICD_FILENAMES")
    assert icd, "no software Vulkan device here (chromium's SwiftShader)"
    for driver, icd_file in (("the software Vulkan driver", icd), ("no Vulkan driver", "/dev/null")):
        d.stop()
        d.start(harness=True, env={"VK_ICD_FILENAMES": icd_file})
        badge_sequence(d)
        texts = wait_for(d, "return window.__badgeTexts.length >= 2 && window.__badgeTexts")
        info = d.js_async("window.__MORV_SHELL__.invoke('get_gpu_info', {}).then(done, e => done({error: e}));")
        assert info.get("available") is True, (driver, info)
        assert texts == ["Native · CPU", f"Native · {info['adapter']} · {info['backend']}"], (driver, texts)
        assert info["backend"] in ("Vulkan", "Gl"), (driver, info)
        assert d.js("return document.querySelector('[data-testid=engine-badge] [data-icon=monitor]') !== null")
        report = d.js_async("window.__MORV_SHELL__.invoke('native_reconcile', arguments[0])"
                            ".then(done, e => done({error: e}));", BLOOM_CHECKED)
        assert report.get("engine") == "gpu", (driver, info, report)
    d.stop()


def test_engine_badge_reads_cpu_without_the_webgpu_library(d):
    d.stop()
    folder = tempfile.mkdtemp(prefix="morv-no-webgpu-")
    try:
        binary = os.path.join(folder, "morv-desktop-harness")
        shutil.copy2(os.path.join(BUILD, "morv-desktop-harness"), binary)
        d.start(binary=binary)
        d.go(f"{APP}/app/activity/")
        wait_for(d, BADGE_TEXT)
        answer = d.js_async("window.__MORV_SHELL__.invoke('get_gpu_info', {}).then(done, e => done({error: e}));")
        assert answer.get("available") is False, answer
        time.sleep(0.5)
        assert d.js(BADGE_TEXT) == "Native · CPU"
        assert d.js("return document.querySelector('[data-testid=engine-badge] [data-icon=cpu]') !== null")
    finally:
        d.stop()
        shutil.rmtree(folder, ignore_errors=True)


def test_a_rejected_command_reaches_the_page_as_plain_text(d):
    d.stop()
    d.start(harness=True)
    d.go(f"{APP}/harness/workspace/")
    wait_for(d, "return window.__workspaceHarness !== undefined")
    missing = os.path.join(tempfile.gettempdir(), f"morv-missing-{secrets.token_hex(4)}", "file.bin")
    got = d.js_async("""window.__workspaceHarness.NativeBridge.readFileBytes(arguments[0], 0, 4)
        .then(r => done({ok: r}), e => done({error: e, type: typeof e}));""", missing)
    expected = headless_answer({"cmd": "read_file_bytes", "args": {"path": missing, "offset": 0, "length": 4}})[-1]
    assert got == {"error": expected["error"], "type": "string"}, (got, expected)
    d.stop()


# Every text of the header on one line and in full, inside the header, which itself does not
# overflow. The engine badge may cut its own label at its 260 px cap, and only there.
HEADER_LAYOUT = """
const header = document.querySelector('[data-testid=workspace] header');
const box = header.getBoundingClientRect();
const problems = [];
if (header.scrollWidth > header.clientWidth) problems.push(`header overflows: ${header.scrollWidth} > ${header.clientWidth}`);
const walker = document.createTreeWalker(header, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const text = node.textContent.trim();
  const element = node.parentElement;
  if (!text || element.getClientRects().length === 0) continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
  if (tops.size > 1) problems.push(`"${text}" wraps onto ${tops.size} lines`);
  const r = element.getBoundingClientRect();
  if (r.left < box.left - 0.5 || r.right > box.right + 0.5) problems.push(`"${text}" lies outside the header`);
  const badge = element.closest('[data-testid=engine-badge]');
  const capped = badge && Math.round(badge.getBoundingClientRect().width) === 260;
  if (element.scrollWidth > element.clientWidth && !capped) problems.push(`"${text}" is cut: ${element.scrollWidth} > ${element.clientWidth}`);
}
return problems;
"""

HINT_SHOWN = """const hint = [...document.querySelectorAll('[data-testid=palette-trigger] span')]
    .find((s) => s.textContent.startsWith('query'));
return !!hint && hint.getClientRects().length > 0;"""


def test_header_keeps_every_label_whole_at_every_window_size(d):
    signed_in_with_profile(d, "/app/dashboard/")
    wait_for(d, "return document.querySelector('[data-testid=header-profile]') !== null")
    info = d.js_async("window.__MORV_SHELL__.invoke('get_gpu_info', {}).then(done, e => done({error: e}));")
    expected = f"Native · {info['adapter']} · {info['backend']}" if info.get("available") else "Native · CPU"
    wait_for(d, "const b = document.querySelector('[data-testid=engine-badge]'); return b && b.textContent === arguments[0]",
             expected)
    # 1024 px is the narrowest header: the sidebar stands beside it from there on.
    try:
        for width, height in ((900, 600), (1000, 650), (1024, 700), (1280, 800), (1440, 900)):
            set_window_size(d, width, height)
            time.sleep(0.2)  # the layout after the resize
            problems = d.js(HEADER_LAYOUT)
            assert problems == [], f"at {width} x {height} ({expected}): {problems}"
            assert "Window desk" in d.js("return document.querySelector('[data-testid=header-profile]').textContent")
        assert d.js(HINT_SHOWN), "the wide header drops the palette hint"
    finally:
        d.stop()  # the next window opens at its configured size


WINDOW_TESTS = [
    test_new_user_signs_up_signs_in_and_reaches_the_dashboard,
    test_engine_badge_reads_cpu_then_the_engine_that_reconciles,
    test_engine_badge_reads_cpu_without_the_webgpu_library,
    test_a_rejected_command_reaches_the_page_as_plain_text,
    test_header_keeps_every_label_whole_at_every_window_size,
]
