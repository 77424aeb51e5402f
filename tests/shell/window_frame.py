"""The page frame in the real window: pages scroll inside their own container (the page area
does not scroll), the navigation bar follows that container, and the telemetry of a page load
logs no error although the app scheme refuses beacons."""
import time

from e2e_support import APP

TITLE_BAR = 32
SIGN_UP = "a[href='/login?mode=signup']"


def set_window_size(d, width, height):
    d.request("POST", d.path("/window/rect"), {"width": width, "height": height})
    for _ in range(100):
        if d.js("return [innerWidth, innerHeight]") == [width, height]:
            return
        time.sleep(0.05)
    raise AssertionError(f"the window did not reach {width} x {height}: "
                         f"{d.js('return [innerWidth, innerHeight]')}")


def open_landing(d):
    d.go(f"{APP}/")
    # The frame adds the title bar after mount; the page area exists from then on.
    for _ in range(200):
        if d.js("return !!document.querySelector('[data-morv-page-area] #main-content')"
                " && !!document.querySelector('footer')"):
            return
        time.sleep(0.05)
    raise AssertionError("the landing page did not render inside the window's page area")


def wheel(d, dy, x, y):
    """A user's mouse wheel over the point (x, y) of the viewport."""
    d.request("POST", d.path("/actions"), {"actions": [{
        "type": "wheel", "id": "wheel", "actions": [
            {"type": "scroll", "x": x, "y": y, "deltaX": 0, "deltaY": dy, "duration": 0}]}]})
    d.request("DELETE", d.path("/actions"))


def click_at(d, x, y):
    d.request("POST", d.path("/actions"), {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "x": int(x), "y": int(y), "origin": "viewport", "duration": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
    d.request("DELETE", d.path("/actions"))


RECT = """const r = document.querySelector(arguments[0]).getBoundingClientRect();
          return {top: r.top, bottom: r.bottom, left: r.left, right: r.right};"""


def visible(rect, height):
    return rect["top"] >= TITLE_BAR and rect["bottom"] <= height


def wheel_until(d, selector, height, direction=1):
    """Wheels down (or up) over the middle of the page until `selector` lies in view."""
    for _ in range(80):
        rect = d.js(RECT, selector)
        if visible(rect, height):
            return rect
        wheel(d, 240 * direction, 450, height // 2)
        time.sleep(0.05)
    raise AssertionError(f"{selector} never came into view by wheeling: {d.js(RECT, selector)}")


def test_landing_page_scrolls_to_its_end_in_the_window(d):
    for width, height in ((1280, 800), (900, 600)):
        set_window_size(d, width, height)
        open_landing(d)
        geometry = d.js("""const main = document.getElementById('main-content');
            const probe = document.createElement('div');
            probe.style.height = 'var(--available-height)';
            main.appendChild(probe);
            const available = probe.getBoundingClientRect().height;
            probe.remove();
            return {window: document.scrollingElement.scrollHeight, main: main.clientHeight,
                    content: main.scrollHeight, available};""")
        size = f"at {width} x {height}: {geometry}"
        assert geometry["window"] <= height, "the window itself scrolls " + size
        assert geometry["main"] == height - TITLE_BAR, "the content element fills the page area " + size
        assert geometry["available"] == height - TITLE_BAR, "the available height " + size
        assert geometry["content"] > 3 * height, "the landing page is taller than the window " + size
        assert d.js("return document.querySelector('[data-scrolled]').dataset.scrolled") == "false"

        footer = wheel_until(d, "footer", height)
        assert d.js("return document.getElementById('main-content').scrollTop") > 0, size
        assert d.js("return document.querySelector('[data-scrolled]').dataset.scrolled") == "true", size
        assert footer["bottom"] <= height, size

        # The hero's sign-up button, reached by wheeling back up, takes a click there.
        selector = f"#main-content section {SIGN_UP}"
        button = wheel_until(d, selector, height, direction=-1)
        click_at(d, (button["left"] + button["right"]) / 2, (button["top"] + button["bottom"]) / 2)
        for _ in range(200):
            if d.js("return location.pathname + location.search") == "/login/?mode=signup":
                break
            time.sleep(0.05)
        assert d.js("return location.pathname + location.search") == "/login/?mode=signup", size
    set_window_size(d, 1280, 800)


def test_page_load_telemetry_logs_no_error_in_the_window(d):
    # The shell answers every /api/* path itself, so the reports' fallback requests succeed.
    open_landing(d)
    refused = d.js("""try { return String(navigator.sendBeacon('/api/analytics/vitals', '{}')); }
                      catch (e) { return 'throws: ' + e.message; }""")
    d.js("""window.__frameLog = [];
        for (const level of ['error', 'warn', 'debug']) {
          const original = console[level];
          console[level] = (...args) => { __frameLog.push(level + ' ' + args.map(String).join(' '));
                                          original.apply(console, args); };
        }
        window.__frameFetches = [];
        const originalFetch = window.fetch;
        window.fetch = (url, init) => { __frameFetches.push([String(url), init && init.keepalive]);
                                        return originalFetch(url, init); };""")
    # Leaving the page makes the vitals library report what it still holds; a page load's own
    # first reports came before the recorder, so a second, client-side page load follows.
    d.js("document.querySelector(\"a[href='/login']\").click()")
    for _ in range(200):
        if d.js("return location.pathname") == "/login/":
            break
        time.sleep(0.05)
    d.js("document.dispatchEvent(new Event('visibilitychange'))")
    time.sleep(1.0)
    log = d.js("return window.__frameLog")
    failures = [line for line in log if "Failed to send Web Vital:" in line
                or "Failed to track custom metric:" in line or "Telemetry request failed" in line]
    assert failures == [], f"beacon: {refused}; log: {failures}"
    # A report sent in the window goes by the keep-alive fetch and is answered.
    answered = d.js_async("""fetch('/api/analytics/performance', {method: 'POST', body: '{}', keepalive: true,
              headers: {'Content-Type': 'application/json'}})
          .then(r => done(r.status), e => done(String(e)));""")
    assert answered == 200, f"beacon: {refused}; fetch: {answered}"


WINDOW_TESTS = [
    test_landing_page_scrolls_to_its_end_in_the_window,
    test_page_load_telemetry_logs_no_error_in_the_window,
]
