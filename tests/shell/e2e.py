#!/usr/bin/env python3
"""End-to-end tests of the desktop window: the real shell (its test build, open to WebDriver
automation) under the current X display, with a window manager and WebKitWebDriver started here.
The tests of this file run first, then those of every window_*.py module beside it, in name order.

    e2e.py BUILD_DIR

Prints one line per test and ends with "N passed, N failed".
"""
import base64
import glob
import importlib.util
import os
import shutil
import subprocess
import sys
import time
import traceback

from e2e_support import *  # noqa: F401,F403 - the shared helpers are this file's vocabulary
from e2e_support import BUILD, EXIT_FILE, HERE, OPENED_LOG, WORK, Driver, WebDriverError, free_port


def test_landing_page(d):
    state = d.js("return [location.href, document.title, typeof window.__MORV_SHELL__]")
    assert state == [f"{APP}/index.html", title_of("/index.html"), "object"], state


def test_get_gpu_info(d):
    expected = headless_answer({"cmd": "get_gpu_info", "args": {}})[-1]["ok"]
    assert invoke(d, "get_gpu_info", {}) == {"ok": expected}
    assert invoke(d, "get_gpu_info", {"ignored": [1, 2]}) == {"ok": expected}
    # A large body travels beside the header rather than joined to it.
    assert invoke(d, "get_gpu_info", {"ignored": "x" * 70000}) == {"ok": expected}
    assert invoke(d, "x" * 3, {"ignored": "x" * 70000}) == {"error": "Command xxx not found", "type": "string"}
    # Arguments that JSON cannot carry still give a rejected promise, not an exception.
    got = d.js_async("""try {
          window.__MORV_SHELL__.invoke('hash_file', () => 1).then(r => done({ok: r}), e => done({error: typeof e}));
        } catch (e) { done({thrown: String(e)}); }""")
    assert got == {"error": "string"}, got


def test_native_reconcile_and_progress_events(d):
    answer = d.js_async("""
        const events = [];
        window.__MORV_SHELL__.listen('morv://reconcile-progress', e => events.push(e)).then(stop =>
          window.__MORV_SHELL__.invoke('native_reconcile', arguments[0]).then(result => {
            const finish = () => events.length >= 2 ? (stop(), done({result, events}))
                                                    : setTimeout(finish, 10);
            finish();
          }, e => done({error: e})));""", RECONCILE_ARGS)
    lines = headless_answer({"cmd": "native_reconcile", "args": RECONCILE_ARGS})
    assert without_duration(answer["result"]) == without_duration(lines[-1]["ok"]), answer
    assert [e["event"] for e in answer["events"]] == ["morv://reconcile-progress"] * 2
    payloads = [e["payload"] for e in answer["events"]]
    assert payloads[0] == {"filesProcessed": 0, "phase": "L0_BLOOM", "totalFiles": 3}, payloads
    assert without_duration(payloads[1]) == without_duration(lines[1]["payload"]), payloads
    assert payloads[1]["durationMs"] == answer["result"]["durationMs"]
    assert payloads[1]["engine"] == answer["result"]["engine"] in ("gpu", "cpu"), payloads


def test_errors_reject_with_plain_text(d):
    assert invoke(d, "x", {}) == {"error": "Command x not found", "type": "string"}
    assert invoke(d, "Get_gpu_info", {}) == {"error": "Command Get_gpu_info not found", "type": "string"}
    got = invoke(d, "scan_local_folder", {"path": "/tmp"})
    assert got == {"error": "invalid args `computeHashes` for command `scan_local_folder`: "
                            "command scan_local_folder missing required key computeHashes",
                   "type": "string"}, got


def test_byte_payloads_reach_the_dispatcher(d):
    # No command takes bytes: the answer must be the dispatcher's own refusal, as headless.
    got = d.js_async("""window.__MORV_SHELL__.invoke('hash_file', new Uint8Array([0, 1, 254, 255]))
        .then(r => done({ok: r}), e => done({error: e}));""")
    expected = headless_answer({"cmd": "hash_file", "bytes": base64.b64encode(bytes([0, 1, 254, 255])).decode()})
    assert "error" in expected[-1] and got == expected[-1], (got, expected)


def test_calls_without_the_process_key_are_refused(d):
    replies = d.js_async("""
        const post = m => window.webkit.messageHandlers.morv.postMessage(m);
        Promise.all([post('["", "command", "get_gpu_info"]\\n{}'),
                     post('["00000000000000000000", "shell", "window.close"]\\nnull'),
                     post(['["", "command", "get_gpu_info"]', '{}']),
                     post('{"cmd": "get_gpu_info"}'),
                     post(['{"cmd": "get_gpu_info"}', '{}']),
                     post(['["", "command", "get_gpu_info"]', {}]),
                     post(['["", "command", "get_gpu_info"]', '{}', '{}']),
                     post({cmd: 'get_gpu_info'})]).then(done, e => done(String(e)));""")
    assert replies[:3] == ["the shell refused a call without the process keye"] * 3, replies
    assert replies[3:] == ["the shell refused a malformed calle"] * 5, replies
    assert d.js("return document.visibilityState") == "visible"  # the window is still open
    # A frame inside an app page, even one of the app's own pages, is not loaded: it stays the
    # blank document and gets no page object.
    in_frame = d.js_async("""const frame = document.createElement('iframe');
        frame.onload = () => done([typeof frame.contentWindow.__MORV_SHELL__,
                                   frame.contentWindow.location.protocol]);
        frame.src = '/404.html';
        document.body.appendChild(frame);""")
    assert in_frame == ["undefined", "about:"], in_frame


def test_shell_operation_outside_the_set_is_refused(d):
    got = d.js_async("""window.__MORV_SHELL__.operation('window.set_size', {width: 500, height: 400})
        .then(r => done({ok: r}), e => done({error: e}));""")
    assert got == {"error": "shell operation window.set_size is not allowed on window main"}, got
    assert d.js_async("window.__MORV_SHELL__.window.isMaximized().then(done)") is False


def test_altered_inline_script_does_not_run(d):
    stored = inline_scripts(export_file("/index.html"))
    assert stored, "the landing page has inline scripts"
    exact = stored[0].decode()
    altered = exact[:-1] + ("x" if exact[-1] != "x" else "y")
    violations = d.js_async("""
        const seen = [];
        document.addEventListener('securitypolicyviolation', e => seen.push(e.violatedDirective));
        for (const text of [arguments[0], arguments[1]]) {
          const script = document.createElement('script');
          script.textContent = text;
          document.body.appendChild(script);
        }
        const finish = () => seen.length ? done(seen) : setTimeout(finish, 10);
        finish();""", exact, altered)
    # Violations arrive in order: exactly one means the stored copy ran and the altered one did not.
    assert len(violations) == 1 and violations[0].startswith("script-src"), violations


def test_page_policy_lists_every_script_hash(d):
    both = d.js_async("""fetch('/index.html').then(r => done(r.headers.get('content-security-policy')));""")
    # The configured policy, then the one that keeps every frame out.
    headers, frames = both.split(", ")
    assert frames == "frame-src 'none'", both
    script_src = next(part for part in headers.split("; ") if part.startswith("script-src "))
    js_hashes = [hash_source(export_file(p)) for p in export_paths() if p.endswith((".js", ".mjs"))]
    page_hashes = [hash_source(s) for s in inline_scripts(export_file("/index.html"))]
    assert script_src == " ".join(["script-src 'self' 'unsafe-inline'"] + js_hashes + page_hashes)
    assert headers.startswith("default-src 'self'; script-src "), headers
    assert headers.endswith("; img-src 'self' data: blob:; font-src 'self' data:"), headers


def test_serving_rules(d):
    landing = export_file("/index.html").decode()
    got = d.js_async("""
        const text = (path, init) => fetch(path, init).then(async r =>
            [r.status, r.headers.get('content-type'), await r.text()]);
        Promise.all([text('/api/errors', {method: 'POST', body: '{"x":1}'}),
                     text('/index.txt?_rsc=abc'),
                     text('/index.html', {method: 'HEAD'})]).then(done, e => done(String(e)));""")
    assert got[0] == [200, "text/html; charset=utf-8", landing], got[0][:2]
    assert got[1] == [200, "text/plain; charset=utf-8", export_file("/index.txt").decode()], got[1][:2]
    assert got[2] == [200, "text/html; charset=utf-8", ""], got[2]


def test_routes(d):
    route = nested_route()
    d.go(APP + route)
    assert d.js("return document.title") == title_of(route + "index.html"), route
    # The native commands are callable from every page of the app.
    assert "ok" in invoke(d, "get_gpu_info", {}), route
    for path in ("/api/errors", "/no/such/page"):
        d.go(APP + path)
        assert d.js("return [location.pathname, document.title]") == [path, title_of("/index.html")]
    d.go(APP + "/")


def test_navigation_never_leaves_the_app(d):
    # A page script's own navigation is refused; a link the user clicks opens in the system
    # browser (a stand-in xdg-open here records what it is given).
    d.js("location.href = 'https://example.invalid/by-script'")
    d.js("window.open('https://example.invalid/new-window')")
    d.js("""const link = document.createElement('a');
        link.href = 'https://example.invalid/clicked?q=1&r=$(touch%20x)';
        link.id = 'e2e-external';
        link.textContent = 'external';
        link.style = 'position:fixed;left:300px;top:300px;z-index:99999;font-size:40px;background:#fff';
        document.body.appendChild(link);""")
    link = d.request("POST", d.path("/element"), {"using": "css selector", "value": "#e2e-external"})
    d.request("POST", d.path(f"/element/{list(link.values())[0]}/click"), {})
    for _ in range(300):
        if os.path.exists(OPENED_LOG):
            break
        time.sleep(0.1)
    assert open(OPENED_LOG).read() == "https://example.invalid/clicked?q=1&r=$(touch%20x)\n"
    assert d.js("return location.href").startswith(APP + "/")
    assert len(d.request("GET", d.path("/window/handles"))) == 1


def test_alert_is_native_and_does_not_wait(d):
    assert d.js("alert('from the page'); return 'went on'") == "went on"
    try:  # the shell's own dialog has it: no prompt is left to the web view
        d.request("GET", d.path("/alert/text"))
        raise AssertionError("the alert was left to the web view")
    except WebDriverError as error:
        assert str(error).startswith("no such alert"), error


def test_minimum_window_size(d):
    d.js_async("""window.__e2eResized = [];
        window.__MORV_SHELL__.listen('morv://window-resized', e => __e2eResized.push(e.payload)).then(() => done());""")
    rect = d.request("POST", d.path("/window/rect"), {"width": 400, "height": 300})
    assert rect["width"] >= 900 and rect["height"] >= 600, rect
    d.request("POST", d.path("/window/rect"), {"width": 1000, "height": 700})
    # The title bar learns of size changes through the resize event.
    sizes = d.js_async("""const check = () => __e2eResized.some(p => p.width === 1000)
            ? done(__e2eResized) : setTimeout(check, 20);
        check();""")
    assert all(p["width"] >= 900 and p["height"] >= 600 for p in sizes), sizes
    d.request("POST", d.path("/window/rect"), {"width": 1280, "height": 800})


def test_double_click_on_drag_region_toggles_maximise(d):
    # A marked element that is itself directly under the pointer at its centre. The page may add
    # its title bar only once it has started, so wait for one.
    d.js_async("""const find = () => {
          for (const el of document.querySelectorAll('[data-morv-drag-region]')) {
            const r = el.getBoundingClientRect();
            if (document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === el) {
              el.setAttribute('data-e2e-drag-target', '');
              return done(true);
            }
          }
          setTimeout(find, 20);
        };
        find();""")
    element = d.request("POST", d.path("/element"), {"using": "css selector", "value": "[data-e2e-drag-target]"})
    pointer = [{"type": "pointerMove", "origin": element, "x": 0, "y": 0}]
    for _ in range(2):
        pointer += [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
    d.request("POST", d.path("/actions"), {"actions": [{"type": "pointer", "id": "mouse",
                                                         "parameters": {"pointerType": "mouse"}, "actions": pointer}]})
    wait_maximized = """const want = arguments[0];
        const check = () => window.__MORV_SHELL__.window.isMaximized().then(m => m === want ? done(true) : setTimeout(check, 20));
        check();"""
    assert d.js_async(wait_maximized, True) is True
    d.js_async("window.__MORV_SHELL__.window.toggleMaximize().then(done)")
    assert d.js_async(wait_maximized, False) is True


def test_window_screenshot_has_content(d):
    shot = os.path.join(BUILD, "shell-e2e-screenshot.png")
    for _ in range(50):  # the first frame may still be on its way to the display
        out = subprocess.run([os.path.join(BUILD, "morv-screenshot"), shot], capture_output=True,
                             text=True, check=True).stdout
        if int(out.split()[1]) > 8:  # an empty display is a single colour
            break
        time.sleep(0.1)
    assert int(out.split()[1]) > 8, out


CHUNK = "x" * 3180
PERSISTENT = "; Path=/; SameSite=Lax; Max-Age=34560000"


TEST_COOKIES = ("morv-test-token.0", "morv-test-token.1", "session-only", "scoped", "gone", "old")


def test_cookies(d):
    def visible():
        """The test's own cookies as the page reads them, in order (the app may keep others)."""
        pairs = [p for p in d.js("return document.cookie").split("; ") if p]
        return "; ".join(p for p in pairs if p.split("=", 1)[0] in TEST_COOKIES)

    d.js("""
        document.cookie = 'morv-test-token.0=' + arguments[0] + arguments[1];
        document.cookie = 'morv-test-token.1=' + arguments[0] + arguments[1];
        document.cookie = 'session-only=1; Path=/';
        document.cookie = 'scoped=1; Path=' + arguments[2].replace(/\\/$/, '');
        document.cookie = 'gone=1' + arguments[1];
        document.cookie = 'gone=; Path=/; Max-Age=0';
        document.cookie = 'old=1; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT';""",
         CHUNK, PERSISTENT, nested_route())
    tokens = f"morv-test-token.0={CHUNK}; morv-test-token.1={CHUNK}"
    assert visible() == tokens + "; session-only=1", visible()[-60:]
    d.request("POST", d.path("/refresh"), {})
    assert visible() == tokens + "; session-only=1", "after a reload: " + visible()[-60:]
    d.go(APP + nested_route())
    assert visible() == "scoped=1; " + tokens + "; session-only=1", "below the path: " + visible()[-60:]
    d.go(APP + "/")
    # A restart keeps the persistent cookies and drops the session cookie.
    d.stop()
    d.start()
    assert visible() == tokens, "after a restart: " + visible()[-60:]


def test_closing_the_window_exits_zero(d):
    try:
        d.js("window.__MORV_SHELL__.window.close()")
    except WebDriverError:
        pass  # the window may be gone before the script's answer
    for _ in range(300):
        if os.path.exists(EXIT_FILE):
            break
        time.sleep(0.1)
    assert open(EXIT_FILE).read().strip() == "0"
    d.stop()  # ends the driver's session too, so that later tests can open a new window


def test_no_display_exits_101():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    result = subprocess.run([os.path.join(BUILD, "morv-desktop")], env=env, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 101, result
    assert result.stderr == ("error while running the application: the web view cannot be "
                             "created: no display could be opened\n"), result.stderr


WINDOW_TESTS = [
    test_landing_page,
    test_window_screenshot_has_content,
    test_get_gpu_info,
    test_native_reconcile_and_progress_events,
    test_errors_reject_with_plain_text,
    test_byte_payloads_reach_the_dispatcher,
    test_calls_without_the_process_key_are_refused,
    test_shell_operation_outside_the_set_is_refused,
    test_altered_inline_script_does_not_run,
    test_page_policy_lists_every_script_hash,
    test_serving_rules,
    test_routes,
    test_navigation_never_leaves_the_app,
    test_alert_is_native_and_does_not_wait,
    test_minimum_window_size,
    test_double_click_on_drag_region_toggles_maximise,
    test_cookies,
    test_closing_the_window_exits_zero,
]


def area_tests():
    """WINDOW_TESTS of every window_*.py module beside this file, in file-name order."""
    tests = []
    for path in sorted(glob.glob(os.path.join(HERE, "window_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        tests.extend(module.WINDOW_TESTS)
    return tests


def stand_in_xdg_open():
    """A folder with an xdg-open that records its arguments instead of starting a browser."""
    folder = os.path.join(WORK, "bin")
    os.makedirs(folder)
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{OPENED_LOG}"\n')
    os.chmod(script, 0o755)
    return folder


def main():
    env = dict(os.environ, PATH=stand_in_xdg_open() + os.pathsep + os.environ.get("PATH", ""), XDG_DATA_HOME=os.path.join(WORK, "data"),
               XDG_CACHE_HOME=os.path.join(WORK, "cache"), XDG_CONFIG_HOME=os.path.join(WORK, "config"),
               MORV_DESKTOP=os.path.join(BUILD, "morv-desktop-automation"),
               MORV_DESKTOP_HARNESS=os.path.join(BUILD, "morv-desktop-harness"), MORV_EXIT_FILE=EXIT_FILE)
    services = [subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    port = free_port()
    services.append(subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    passed = failed = 0

    def report(name, error):
        nonlocal passed, failed
        if error is None:
            passed += 1
            print(f"ok   {name}")
        else:
            failed += 1
            print(f"FAIL {name}: {error}")

    try:
        try:
            test_no_display_exits_101()
            report("test_no_display_exits_101", None)
        except Exception as error:  # noqa: BLE001 - every failure is reported, none stops the run
            report("test_no_display_exits_101", f"{type(error).__name__}: {error}")
        driver = Driver(port)
        for _ in range(100):
            try:
                driver.request("GET", "/status")
                break
            except (OSError, WebDriverError):
                time.sleep(0.1)
        # MORV_E2E_ONLY (a part of a test's name) runs only the matching tests, while one area is worked on.
        only = os.environ.get("MORV_E2E_ONLY", "")
        for test in [t for t in WINDOW_TESTS + area_tests() if only in t.__name__]:
            try:
                if driver.session is None:
                    driver.start()
                test(driver)
                report(test.__name__, None)
            except Exception as error:  # noqa: BLE001
                report(test.__name__, f"{type(error).__name__}: {error}")
                if os.environ.get("MORV_E2E_TRACE"):
                    traceback.print_exc()
        driver.stop()
    finally:
        for service in reversed(services):
            service.terminate()
            try:
                service.wait(timeout=10)
            except subprocess.TimeoutExpired:
                service.kill()
        shutil.rmtree(WORK, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
