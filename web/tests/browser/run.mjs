// Browser tests against the static export, served with the desktop shell's rules and page
// policy. Prints one line per test and closes with "N passed, N failed".
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { authOrigin, finish, runServedSuite, settings, shellStandIn, testList, webDir } from './browser.mjs';

const artefacts = path.join(webDir, 'test-results');

const { tests, test } = testList();

let server;
let browser;

// Every page gets a fresh context: its own cookies, its own record of policy violations.
async function openPage({ desktop = false, auth } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__violations.push({ directive: event.violatedDirective, blocked: event.blockedURI, sample: event.sample });
    });
  });
  if (desktop) await context.addInitScript(shellStandIn);
  const external = [];
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin === server.url) return route.continue();
    if (url.origin === authOrigin) return (auth ?? defaultAuth)(route, url);
    external.push(url.href);
    return route.abort();
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  return { context, page, errors, external };
}

function defaultAuth(route, url) {
  if (url.pathname === '/auth/v1/user') {
    return route.fulfill({ status: 401, contentType: 'application/json', body: JSON.stringify({ message: 'no session' }) });
  }
  return route.fulfill({ status: 404, contentType: 'application/json', body: '{}' });
}

const violations = (page) => page.evaluate(() => window.__violations);

async function screenshot(page, name) {
  await mkdir(artefacts, { recursive: true });
  await page.screenshot({ path: path.join(artefacts, name) });
}

// ---------------------------------------------------------------------------------------------

test('landing page hydrates under the page policy with no violation and no outside request', async () => {
  const { context, page, errors, external } = await openPage();
  const response = await page.goto(`${server.url}/`);
  const csp = response.headers()['content-security-policy'];
  const html = await response.text();
  const inline = (html.match(/<script(?![^>]*\ssrc=)[^>]*>/g) ?? []).length;
  assert.equal(server.table.pageHashes.get('/index.html').length, inline);
  for (const hash of server.table.pageHashes.get('/index.html')) assert.ok(csp.includes(hash));
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="hero-log"] [data-level]').length >= 3);
  await page.waitForTimeout(4500);
  assert.equal(await page.locator('[data-testid="hero-log"] [data-level]').count(), 12);
  assert.equal(await page.locator('[data-step="redline"]').getAttribute('data-state'), 'active');
  assert.equal(await page.title(), 'Automated Data Room Reconciliation for Investment Banking');
  await screenshot(page, 'landing.png');
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  assert.deepEqual(external, []);
  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    return ['Inter', 'JetBrains Mono', 'Space Grotesk'].map((family) => document.fonts.check(`16px "${family}"`));
  });
  assert.deepEqual(fonts, [true, true, true]);
  await context.close();
});

test('structured data is valid JSON with its three entries', async () => {
  const { context, page } = await openPage();
  await page.goto(`${server.url}/`);
  const data = JSON.parse(await page.locator('script[type="application/ld+json"]').textContent());
  assert.deepEqual(
    data.map((entry) => entry['@type']),
    ['Organization', 'SoftwareApplication', 'WebSite'],
  );
  assert.ok(data.every((entry) => entry.name === 'MORV' && entry.url.startsWith(settings.PUBLIC_SITE_URL)));
  const meta = (selector) => page.locator(selector).first().getAttribute('content');
  assert.equal(await meta('meta[property="og:site_name"]'), 'MORV');
  assert.equal(await meta('meta[name="twitter:card"]'), 'summary_large_image');
  assert.equal(await meta('meta[property="og:title"]'), 'MORV — Automated Data Room Reconciliation');
  await context.close();
});

test('client-side navigation from the landing page to the sign-in page works under the policy', async () => {
  const { context, page, errors } = await openPage();
  await page.goto(`${server.url}/`);
  await page.evaluate(() => (window.__samePage = true));
  await page.getByRole('link', { name: 'Log In' }).first().click();
  await page.getByRole('heading', { name: 'Sign in to MORV' }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/login/');
  assert.equal(await page.evaluate(() => window.__samePage), true, 'no document reload');
  assert.equal(await page.title(), 'Sign In | MORV');
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('an inline script that differs by one byte from the stored page does not run', async () => {
  const original = server.table.assets.get('/health/index.html').toString('utf8');
  const marker = 'self.__next_f=self.__next_f||[]';
  assert.ok(original.includes(marker), 'the page has the framework bootstrap script');
  server.overrides.set('/health/index.html', Buffer.from(original.replace(marker, 'self.__next_f=self.__next_f||[ ]')));
  try {
    const { context, page } = await openPage();
    await page.goto(`${server.url}/health/`);
    await page.waitForTimeout(500);
    const blocked = await violations(page);
    assert.equal(blocked.length, 1);
    assert.equal(blocked[0].blocked, 'inline');
    assert.equal(blocked[0].directive, 'script-src-elem');
    await context.close();
  } finally {
    server.overrides.delete('/health/index.html');
  }
});

test('nested routes with and without trailing slash serve their own pages; unknown paths the landing page', async () => {
  const fetchKey = async (method, target) => {
    const before = server.requests.length;
    const response = await fetch(`${server.url}${target}`, { method });
    await response.arrayBuffer();
    return { key: server.requests[before].key, type: response.headers.get('content-type') };
  };
  assert.equal((await fetchKey('GET', '/login/')).key, '/login/index.html');
  assert.equal((await fetchKey('GET', '/login')).key, '/login/index.html');
  assert.equal((await fetchKey('GET', '/health/')).key, '/health/index.html');
  assert.equal((await fetchKey('POST', '/api/errors')).key, '/index.html');
  assert.equal((await fetchKey('GET', '/app/dashboard/new')).key, '/index.html');
  const payload = await fetchKey('GET', '/login/index.txt?_rsc=x1');
  assert.deepEqual(payload, { key: '/login/index.txt', type: 'text/plain; charset=utf-8' });
  const head = await fetch(`${server.url}/login/`, { method: 'HEAD' });
  assert.equal((await head.arrayBuffer()).byteLength, 0);
  assert.ok(head.headers.get('content-security-policy').startsWith("default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-"));
});

test('health page shows OK and nothing else but the frame', async () => {
  const { context, page, errors } = await openPage();
  await page.goto(`${server.url}/health/`);
  assert.equal((await page.locator('#main-content').innerText()).trim(), 'OK');
  assert.equal(await page.title(), 'MORV | Automated Data Room Reconciliation for Investment Banking');
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the not-found page reads the same at /404.html and /_not-found/', async () => {
  const { context, page } = await openPage();
  const texts = [];
  for (const target of ['/404.html', '/_not-found/', '/404/']) {
    await page.goto(`${server.url}${target}`);
    texts.push((await page.locator('#main-content').innerText()).replace(/\s+/g, ' ').trim());
    assert.equal(await page.title(), '404: This page could not be found.');
    const robots = await page.locator('meta[name="robots"]').evaluateAll((metas) => metas.map((m) => m.content));
    assert.ok(robots.length > 0 && robots.every((content) => content === 'noindex'), robots.join());
  }
  assert.deepEqual(texts, Array(3).fill('404 This page could not be found.'));
  await page.goto(`${server.url}/404.html`);
  await screenshot(page, 'not-found.png');
  assert.deepEqual(await violations(page), []);
  await context.close();
});

test('"See How it Works" scrolls to the process section on the same page', async () => {
  const { context, page } = await openPage();
  await page.goto(`${server.url}/`);
  await page.evaluate(() => (window.__samePage = true));
  await page.getByRole('link', { name: 'See How it Works' }).click();
  await page.waitForFunction(() => window.scrollY > 200);
  assert.equal(await page.evaluate(() => window.__samePage), true);
  assert.equal(new URL(page.url()).hash, '#process');
  const top = await page.locator('#process').evaluate((el) => el.getBoundingClientRect().top);
  assert.ok(top >= 0 && top < 200, `process section near the top (${top})`);
  await context.close();
});

test('vitals are sent as text beacons to /api/analytics/vitals', async () => {
  const { context, page } = await openPage();
  const before = server.requests.length;
  await page.goto(`${server.url}/`);
  await page.waitForTimeout(1500);
  await page.goto(`${server.url}/health/`);
  await page.waitForTimeout(500);
  const beacons = server.requests.slice(before).filter((r) => r.method === 'POST' && r.url === '/api/analytics/vitals');
  const names = beacons.map((r) => JSON.parse(r.body).name);
  assert.ok(names.includes('TTFB') && names.includes('FCP'), `got ${names}`);
  for (const beacon of beacons) {
    assert.match(beacon.headers['content-type'], /^text\/plain/);
    const body = JSON.parse(beacon.body);
    assert.deepEqual(Object.keys(body), ['name', 'value', 'rating', 'id', 'url', 'timestamp']);
    assert.ok(['good', 'needs-improvement', 'poor'].includes(body.rating));
  }
  await context.close();
});

test('the skip link is reached first by Tab and moves the focus to the content', async () => {
  const { context, page } = await openPage();
  await page.goto(`${server.url}/`);
  await page.getByRole('heading', { name: /Automated/ }).waitFor();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Skip to main content');
  const box = await page.locator('a[href="#main-content"]').boundingBox();
  assert.ok(box && box.x >= 15 && box.y >= 15 && box.width > 20, 'visible at the top left once focused');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'main-content');
  await context.close();
});

// ---- Sign-in page against a stand-in of the hosted service ----------------------------------

function authService({ password = 'Secret123' } = {}) {
  const seen = [];
  const handler = (route, url) => {
    const request = route.request();
    seen.push(`${request.method()} ${url.pathname}`);
    const json = (status, body) =>
      route.fulfill({ status, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' }, body: JSON.stringify(body) });
    if (request.method() === 'OPTIONS') {
      return route.fulfill({
        status: 200,
        headers: {
          'access-control-allow-origin': '*',
          'access-control-allow-headers': '*',
          'access-control-allow-methods': 'GET,POST,PUT,DELETE,OPTIONS',
        },
      });
    }
    if (url.pathname === '/auth/v1/token') {
      const body = JSON.parse(request.postData() ?? '{}');
      if (body.password !== password) return json(400, { error: 'invalid_grant', error_description: 'Invalid login credentials', code: 'invalid_credentials', msg: 'Invalid login credentials' });
      const user = { id: '00000000-0000-0000-0000-000000000001', aud: 'authenticated', email: body.email, app_metadata: {}, user_metadata: {}, created_at: new Date().toISOString() };
      return json(200, { access_token: 'header.payload.sig', token_type: 'bearer', expires_in: 3600, expires_at: Math.floor(Date.now() / 1000) + 3600, refresh_token: 'refresh', user });
    }
    if (url.pathname === '/auth/v1/recover') return json(429, { code: 'over_email_send_rate_limit', msg: 'Email rate limit exceeded' });
    if (url.pathname === '/auth/v1/user') return json(401, { msg: 'no session' });
    return json(404, {});
  };
  return { handler, seen };
}

test('sign-in page: a wrong password shows the mapped message; the right one ends on the return path', async () => {
  const service = authService();
  const { context, page, errors } = await openPage({ auth: service.handler });
  await page.goto(`${server.url}/login/?next=/app/audits`);
  await page.getByRole('heading', { name: 'Sign in to MORV' }).waitFor();
  assert.equal(await page.title(), 'Sign In | MORV');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'email');
  await screenshot(page, 'sign-in.png');
  await page.locator('#email').fill('ana@firm.com');
  await page.locator('#password').fill('wrong-password');
  await page.getByRole('button', { name: 'Sign in', exact: true }).first().click();
  await page.getByText('Invalid email or password. Please check your credentials and try again.').waitFor();
  assert.equal(await page.locator('#email').inputValue(), 'ana@firm.com');
  await page.locator('#password').fill('Secret123');
  await page.locator('form button[type="submit"]').click();
  await page.waitForURL((url) => url.pathname.startsWith('/app/audits'));
  assert.ok(service.seen.includes('POST /auth/v1/token'));
  const cookies = await context.cookies();
  assert.ok(cookies.some((cookie) => cookie.name.startsWith('sb-')), 'the session lives in the page cookies');
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors.filter((e) => !e.includes('400')), []);
  await context.close();
});

test('sign-in page: a return path that leaves the origin is replaced by /app', async () => {
  // Query texts as typed into the address bar: "%09" arrives as a tab, "%2509" as "%09".
  const cases = [
    ['//evil.example', '/app'],
    ['/%09/evil.example', '/app'],
    ['/%2509/evil.example', '/%09/evil.example'],
    ['https://evil.example/', '/app'],
    ['/%5Cevil.example', '/app'],
  ];
  for (const [next, landing] of cases) {
    const service = authService();
    const { context, page } = await openPage({ auth: service.handler });
    await page.goto(`${server.url}/login/?next=${next}`);
    await page.locator('#email').fill('ana@firm.com');
    await page.locator('#password').fill('Secret123');
    await page.locator('form button[type="submit"]').click();
    await page.waitForURL((url) => !url.pathname.startsWith('/login'));
    const url = new URL(page.url());
    assert.equal(url.origin, server.url, `stayed on our origin for ${next}`);
    assert.ok(url.pathname.startsWith(landing), `${next} ended on ${url.pathname}`);
    await context.close();
  }
});

test('sign-in page: sign-up shows every field error at once; a refused reset e-mail is an error', async () => {
  const service = authService();
  const { context, page } = await openPage({ auth: service.handler });
  await page.goto(`${server.url}/login/?mode=signup`);
  await page.getByRole('heading', { name: 'Create your account' }).waitFor();
  await page.locator('form button[type="submit"]').click();
  assert.equal(await page.locator('form [role="alert"]').count(), 5);
  await page.locator('#password').fill('Abcdefghij1!');
  assert.equal(await page.getByTestId('strength-meter').getAttribute('data-strength'), 'strong');
  await screenshot(page, 'sign-up.png');
  await page.getByRole('button', { name: 'Sign in' }).click();
  assert.equal(new URL(page.url()).search, '');
  await page.getByRole('button', { name: 'Forgot password?' }).click();
  await page.locator('#email').fill('ana@firm.com');
  await page.locator('form button[type="submit"]').click();
  await page.getByRole('alert').filter({ hasText: 'Email rate limit exceeded' }).waitFor();
  assert.equal(await page.getByText('Reset link sent').count(), 0);
  await context.close();
});

// ---- Desktop window behaviour with the shell stand-in ---------------------------------------

test('desktop window: the title bar comes after mount and drives the window', async () => {
  const { context, page, errors } = await openPage({ desktop: true });
  const response = await page.goto(`${server.url}/`);
  assert.equal((await response.text()).includes('aria-label="Minimize"'), false, 'not in the stored HTML');
  await page.getByRole('button', { name: 'Maximize' }).waitFor();
  await page.getByRole('button', { name: 'Minimize' }).click();
  await page.getByRole('button', { name: 'Maximize' }).click();
  await page.getByRole('button', { name: 'Restore' }).waitFor();
  await page.getByText('MORV', { exact: true }).first().dblclick();
  await page.getByRole('button', { name: 'Maximize' }).waitFor();
  const bar = page.locator('[data-morv-drag-region]').first();
  const box = await bar.boundingBox();
  await page.mouse.move(box.x + 300, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  await page.getByRole('button', { name: 'Close' }).click();
  await page.waitForTimeout(100);
  const calls = await page.evaluate(() => window.__shellCalls);
  assert.deepEqual(calls, ['minimize', 'toggleMaximize', 'startDragging', 'toggleMaximize', 'startDragging', 'close']);
  assert.equal(box.height, 32);
  await screenshot(page, 'desktop-landing.png');
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
});

async function defaultsPrevented(page) {
  await page.evaluate(() => {
    window.__prevented = [];
    window.addEventListener('keydown', (e) => window.__prevented.push(`${e.key}:${e.defaultPrevented}`));
    window.addEventListener('contextmenu', (e) => window.__prevented.push(`contextmenu:${e.defaultPrevented}`));
  });
  for (const key of ['F12', 'F5', 'Control+Shift+I', 'Control+u', 'Meta+Shift+C', 'Control+r', 'Control+Shift+U']) {
    await page.keyboard.press(key);
  }
  await page.mouse.click(640, 500, { button: 'right' });
  return page.evaluate(() => window.__prevented.filter((entry) => !/^(Control|Shift|Meta):/.test(entry)));
}

test('desktop window: developer keys and the context menu are blocked, other shortcuts are not', async () => {
  const { context, page } = await openPage({ desktop: true });
  await page.goto(`${server.url}/health/`);
  await page.getByRole('button', { name: 'Close' }).waitFor();
  assert.deepEqual(await defaultsPrevented(page), [
    'F12:true',
    'F5:true',
    'I:true',
    'u:true',
    'C:true',
    'r:false',
    'U:false',
    'contextmenu:true',
  ]);
  await context.close();
});

test('ordinary browser: no title bar and nothing blocked', async () => {
  const { context, page } = await openPage();
  await page.goto(`${server.url}/health/`);
  await page.locator('#main-content').waitFor();
  await page.waitForTimeout(300);
  assert.equal(await page.getByRole('button', { name: 'Close' }).count(), 0);
  const seen = await defaultsPrevented(page);
  assert.ok(seen.every((entry) => entry.endsWith(':false')), seen.join(','));
  await context.close();
});

// ---------------------------------------------------------------------------------------------

const result = await runServedSuite(tests, {
  useServer: (served) => {
    server = served;
  },
  useBrowser: (launched) => {
    browser = launched;
  },
});
console.log(`Screenshots in ${path.relative(process.cwd(), artefacts) || artefacts}`);
finish(result);
