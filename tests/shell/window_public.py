"""The public pages in the real window: the demonstration's banner stays clear of the navigation
bar, its hint fades in by an animation the style sheet defines, its log lines open by keyboard and
its summary fits its panel; every public page's title carries the brand once at most."""
import time

from e2e_support import APP

TITLES = [
    ("/", "Automated Data Room Reconciliation for Investment Banking"),
    ("/login/", "Sign In | MORV"),
    ("/demo/", "Live Demo | MORV"),
    ("/tos/", "Terms of Service — MORV"),
    ("/docs/", "Documentation | MORV"),
    ("/docs/quickstart/", "Quickstart Guide | MORV"),
    ("/docs/assay/", "Matching Pipeline | MORV"),
    ("/docs/api/", "API Reference | MORV"),
    ("/docs/certificate/", "Audit Certificate | MORV"),
    ("/docs/security/", "Security Architecture | MORV"),
    ("/docs/installation/", "Installation & Download | MORV"),
    ("/health/", "MORV | Automated Data Room Reconciliation for Investment Banking"),
]


def wait_for(d, script, what, tries=200):
    for _ in range(tries):
        value = d.js(script)
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"{what}: {d.js(script)}")


def press(d, key):
    d.request("POST", d.path("/actions"), {"actions": [{
        "type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
    d.request("DELETE", d.path("/actions"))


def test_public_page_titles_in_the_window(d):
    seen = []
    for path, title in TITLES:
        d.go(APP + path)
        seen.append((path, d.js("return document.title")))
    assert seen == TITLES, seen


BANNER = """const banner = document.querySelector('[data-testid="demo-banner"]');
    const r = banner.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const bar = document.querySelector('[data-scrolled]').getBoundingClientRect();
    return {hit: banner.contains(hit), bannerBottom: r.bottom, barTop: bar.top};"""


def test_demonstration_page_in_the_window(d):
    d.go(APP + "/demo/")
    wait_for(d, "return !!document.querySelector('[data-morv-page-area] [data-testid=\"demo-banner\"]')",
             "the demonstration page in the window's page area")
    for offset in (0, 400):  # at the top, and with the page scrolled under both bars
        d.js("document.getElementById('main-content').scrollTop = arguments[0]", offset)
        time.sleep(0.2)
        place = d.js(BANNER)
        assert place["hit"] and place["barTop"] >= place["bannerBottom"] - 1, (offset, place)
    d.js("document.getElementById('main-content').scrollTop = 0")

    d.js("[...document.querySelectorAll('button')].find(b => b.textContent === 'Start Audit Simulation').click()")
    wait_for(d, "return document.querySelectorAll('[data-testid=\"demo-line\"]').length >= 3", "three log lines")
    hint = wait_for(d, """const hint = document.querySelector('[data-testid="demo-hint"]');
        if (!hint) return null;
        const named = getComputedStyle(hint).animationName;
        const rules = [...document.styleSheets].flatMap(sheet => [...sheet.cssRules]);
        const defined = (list) => list.some(rule => (rule instanceof CSSKeyframesRule && rule.name === named)
            || (rule.cssRules && defined([...rule.cssRules])));
        return {named, defined: defined(rules)};""", "the hint")
    assert hint["named"] not in ("", "none") and hint["defined"], hint
    wait_for(d, "return getComputedStyle(document.querySelector('[data-testid=\"demo-hint\"]')).opacity === '1'",
             "the hint fully shown")

    # The run ends 12.6 s after its start; then the summary's every line fits its panel.
    wait_for(d, "return !!document.querySelector('[data-testid=\"demo-success\"]') && "
                "[...document.querySelectorAll('span')].some(s => s.textContent === 'Idle')", "the finished run", 300)
    fit = d.js("""const summary = document.querySelector('[data-testid="demo-summary"]');
        const box = document.querySelector('[data-testid="demo-success"]').getBoundingClientRect();
        return {client: summary.clientHeight, content: summary.scrollHeight,
                boxBottom: box.bottom, panelBottom: summary.getBoundingClientRect().bottom};""")
    assert fit["content"] <= fit["client"] and fit["boxBottom"] <= fit["panelBottom"], fit

    # A line with details opens by Enter and by Space, as a click does.
    for index, key in ((0, "\uE007"), (1, " ")):
        d.js("""const close = [...document.querySelectorAll('button')].find(b => b.textContent === 'Close');
            if (close) close.click();
            document.querySelectorAll('[data-testid="demo-line"]')[arguments[0]].focus();""", index)
        press(d, key)
        title = wait_for(d, "const details = document.querySelector('[data-testid=\"demo-details\"] h3');"
                            "return details && details.textContent", f"the details of line {index}")
        assert title == ("Engine Initialization", "VDR Connection")[index], (key, title)


WINDOW_TESTS = [test_public_page_titles_in_the_window, test_demonstration_page_in_the_window]
