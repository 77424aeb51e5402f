// The page frame as the desktop window draws it (the shell stand-in), in Chromium against the
// export served with the shell's rules: pages scroll inside their own container, and the
// telemetry of a page load survives beacons that throw as they do on the app scheme. Prints one
// line per test and closes with "N passed, N failed".
import assert from 'node:assert/strict';
import { authOrigin, finish, runServedSuite, shellStandIn, testList } from './browser.mjs';

const TITLE_BAR = 32;

const { tests, test } = testList();
let server;
let browser;

async function openDesktopPage({ width, height, beaconThrows = false }) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addInitScript(shellStandIn);
  if (beaconThrows) {
    await context.addInitScript(() => {
      navigator.sendBeacon = () => {
        throw new TypeError('Beacons can only be sent over HTTP(S)');
      };
    });
  }
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin === server.url) return route.continue();
    if (url.origin === authOrigin) return route.fulfill({ status: 401, contentType: 'application/json', body: '{}' });
    return route.abort();
  });
  const page = await context.newPage();
  const console = [];
  page.on('console', (message) => console.push(`${message.type()} ${message.text()}`));
  page.on('pageerror', (error) => console.push(`pageerror ${error.message}`));
  return { context, page, console };
}

async function openLanding(page) {
  await page.goto(`${server.url}/`);
  await page.locator('[data-morv-page-area] > #main-content footer').waitFor();
}

const rectOf = (page, selector) => page.locator(selector).first().evaluate((el) => el.getBoundingClientRect().toJSON());
// In view and clear of the navigation bar, which stays at the top of the page.
async function inView(page, rect, height) {
  const bar = await page.locator('[data-scrolled]').evaluate((el) => el.getBoundingClientRect().bottom);
  // A fraction of a pixel may stay below the end of the scroll range.
  return rect.top >= Math.max(TITLE_BAR, bar) && rect.bottom <= height + 1;
}

async function wheelUntilVisible(page, selector, height, deltaY) {
  for (let step = 0; step < 80; step += 1) {
    if (await inView(page, await rectOf(page, selector), height)) return rectOf(page, selector);
    await page.mouse.move(450, height / 2);
    await page.mouse.wheel(0, deltaY);
    await page.waitForTimeout(30);
  }
  throw new Error(`${selector} never came into view: ${JSON.stringify(await rectOf(page, selector))}`);
}

for (const [width, height] of [
  [1280, 800],
  [900, 600],
]) {
  test(`desktop frame at ${width} x ${height}: the landing page scrolls to its end inside its container`, async () => {
    const { context, page } = await openDesktopPage({ width, height });
    await openLanding(page);
    const geometry = await page.evaluate(() => {
      const main = document.getElementById('main-content');
      return { window: document.scrollingElement.scrollHeight, main: main.clientHeight, content: main.scrollHeight };
    });
    assert.ok(geometry.window <= height, `the window itself does not scroll: ${JSON.stringify(geometry)}`);
    assert.equal(geometry.main, height - TITLE_BAR);
    assert.ok(geometry.content > 2 * height);
    const scrolled = () => page.locator('[data-scrolled]').getAttribute('data-scrolled');
    assert.equal(await scrolled(), 'false');

    await wheelUntilVisible(page, 'footer', height, 300);
    assert.equal(await scrolled(), 'true');
    assert.ok(await page.getByRole('link', { name: 'Terms' }).isVisible());

    const signUp = 'main section a[href*="mode=signup"]';
    const button = await wheelUntilVisible(page, signUp, height, -300);
    await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
    await page.waitForURL((url) => url.pathname === '/login/' && url.search === '?mode=signup');
    await page.getByRole('heading').first().waitFor();
    assert.equal(await page.evaluate(() => document.getElementById('main-content').scrollTop), 0, 'the next page starts at its top');
    await context.close();
  });
}

test('desktop frame: "See How it Works" scrolls the container to the process section', async () => {
  const { context, page } = await openDesktopPage({ width: 900, height: 600 });
  await openLanding(page);
  await page.getByRole('link', { name: 'See How it Works' }).click();
  await page.waitForFunction(() => document.getElementById('main-content').scrollTop > 200);
  const top = (await rectOf(page, '#process')).top;
  assert.ok(top >= TITLE_BAR && top < 200, `process section near the top (${top})`);
  await context.close();
});

test('desktop frame: with beacons that throw, a page load reports by keep-alive fetch and logs no error', async () => {
  const { context, page, console } = await openDesktopPage({ width: 1280, height: 800, beaconThrows: true });
  const before = server.requests.length;
  await openLanding(page);
  await page.waitForTimeout(1500);
  await page.goto(`${server.url}/health/`);
  await page.waitForTimeout(500);
  const vitals = server.requests.slice(before).filter((r) => r.method === 'POST' && r.url === '/api/analytics/vitals');
  assert.ok(vitals.length > 0, 'vitals arrive');
  for (const request of vitals) assert.match(request.headers['content-type'], /^application\/json/);
  const failures = console.filter((line) => /Failed to (send Web Vital|track custom metric)|^error /.test(line));
  assert.deepEqual(failures, []);
  await context.close();
});

finish(
  await runServedSuite(tests, {
    useServer: (served) => {
      server = served;
    },
    useBrowser: (launched) => {
      browser = launched;
    },
  }),
);
