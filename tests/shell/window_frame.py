"""The page frame in the real window: pages scroll inside their own container (the page area
does not scroll) and the navigation bar follows that container; the telemetry's reports travel
by the keep-alive fetch, logging no error, where the app scheme refuses beacons."""
import time

from e2e_support import APP, WebDriverError, open_harness

TITLE_BAR = 32
SIGN_UP = "a[href*='mode=signup']"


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


def visible(d, rect, height):
    """In view and clear of the navigation bar, which stays at the top of the page."""
    bar = d.js("return document.querySelector('[data-scrolled]').getBoundingClientRect().bottom")
    return rect["top"] >= max(TITLE_BAR, bar) and rect["bottom"] <= height + 1  # a fraction may stay below


SCROLL_TOP = "return document.getElementById('main-content').scrollTop"


def settled_scroll(d, before):
    """The container's offset once a wheel's (possibly animated) scroll has come to rest. The
    window may move a wheel's worth a while after the driver answered, so the offset is first
    waited out of `before`, for a second at most: a wheel at either end moves nothing."""
    now = d.js(SCROLL_TOP)
    for _ in range(20):
        if now != before:
            break
        time.sleep(0.05)
        now = d.js(SCROLL_TOP)
    for _ in range(40):
        time.sleep(0.05)
        last, now = now, d.js(SCROLL_TOP)
        if now == last:
            break
    return now


def wheel_until(d, selector, height):
    """Wheels over the middle of the page, towards `selector`, until it lies in view."""
    for _ in range(150):
        rect = d.js(RECT, selector)
        if visible(d, rect, height):
            return rect
        before = d.js(SCROLL_TOP)
        wheel(d, 120 if rect["bottom"] > height else -120, 450, height // 2)
        settled_scroll(d, before)
    raise AssertionError(f"{selector} never came into view by wheeling: {d.js(RECT, selector)}"
                         f" at offset {d.js(SCROLL_TOP)}")


def test_landing_page_scrolls_to_its_end_in_the_window(d):
    for width, height in ((1280, 800), (900, 600)):
        set_window_size(d, width, height)
        open_landing(d)
        for _ in range(100):  # the frame's first layout after the title bar arrives
            if d.js("return document.getElementById('main-content').clientHeight") == height - TITLE_BAR:
                break
            time.sleep(0.05)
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
        assert d.js(SCROLL_TOP) > 0, size
        assert d.js("return document.querySelector('[data-scrolled]').dataset.scrolled") == "true", size
        assert footer["bottom"] <= height + 1, size

        # The hero's sign-up button, reached by wheeling back up, takes a click there.
        selector = f"#main-content main section {SIGN_UP}"
        button = wheel_until(d, selector, height)
        click_at(d, (button["left"] + button["right"]) / 2, (button["top"] + button["bottom"]) / 2)
        for _ in range(200):
            try:
                if d.js("return location.pathname + location.search") == "/login/?mode=signup":
                    break
            except WebDriverError:
                pass  # between documents: the driver cannot read a result then
            time.sleep(0.05)
        assert d.js("return location.pathname + location.search") == "/login/?mode=signup", size
    set_window_size(d, 1280, 800)


RECORDER = """window.__frameLog = [];
    for (const level of ['error', 'warn', 'debug']) {
      const original = console[level];
      console[level] = (...args) => {
        __frameLog.push(level + ' ' + args.map(String).join(' '));
        original.apply(console, args);
      };
    }
    window.__frameFetches = [];
    const originalFetch = window.fetch;
    window.fetch = (url, init) => {
      const answer = originalFetch(url, init);
      __frameFetches.push(answer.then(r => [String(url), !!(init && init.keepalive), r.status],
                                      e => [String(url), !!(init && init.keepalive), String(e)]));
      return answer;
    };"""


def test_telemetry_reports_by_fetch_where_beacons_throw(d):
    """The page load's senders in the window: the app scheme refuses beacons, the keep-alive
    fetch carries the report instead, and nothing is logged as an error."""
    open_harness(d, "/harness/telemetry/", "return !!window.__telemetry", "the telemetry harness")
    beacon = d.js("""try { return 'answers ' + navigator.sendBeacon('/api/analytics/vitals', '{}'); }
                     catch (e) { return 'throws ' + e.message; }""")
    assert beacon.startswith("throws") or beacon == "answers false", beacon
    d.js(RECORDER)
    sent = d.js_async("""__telemetry.recordMetric({name: 'FCP', value: 900, id: 'window-1'});
        __telemetry.trackCustomMetric('resource_load', 700, {name: 'r', type: 'img'});
        Promise.all(__frameFetches).then(done);""")
    # The page's own load may report too (slow resources); every report goes the same way.
    assert ["/api/analytics/vitals", True, 200] in sent, f"beacon {beacon}: {sent}"
    assert ["/api/analytics/performance", True, 200] in sent, f"beacon {beacon}: {sent}"
    assert all(keepalive and status == 200 for _, keepalive, status in sent), sent
    assert d.js("return __frameLog") == []
    d.stop()  # the next test gets the ordinary automation build again


WINDOW_TESTS = [
    test_landing_page_scrolls_to_its_end_in_the_window,
    test_telemetry_reports_by_fetch_where_beacons_throw,
]
