// The signed-in workspace in Debian's Chromium against the real local service on the suite's
// throw-away database: two accounts share one window, a profile check that answers late, and
// the engine badge with the shell stand-in. The page's hosted-service requests are carried to a
// service started here. Prints one line per test and closes with "N passed, N failed".
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { authOrigin, settings, shellStandIn, testList } from './browser.mjs';
import { carryToService, quote, runServiceSuite, signInContextProbe, sql } from './local-service.mjs';


const { tests, test } = testList();

let server;
let browser;
let service;

const json = (token) => ({
  apikey: settings.SUPABASE_ANON_KEY,
  'Content-Type': 'application/json',
  ...(token && { Authorization: `Bearer ${token}` }),
});

// A confirmed account with its access token, one profile and `sessions` audit sessions, all
// written as the user, so that the service's row rules decide who sees them; with `oneInstant`
// every session has the same creation time.
async function account(label, sessions, { oneInstant = false } = {}) {
  const tag = randomBytes(4).toString('hex');
  const email = `${label}.${tag}@example.com`;
  const password = `Pw-${tag}-123`;
  const signup = await fetch(`${service.url}/auth/v1/signup`, {
    method: 'POST',
    headers: json(),
    body: JSON.stringify({ email, password, data: { username: `${label}_${tag}`, account_type: 'individual' } }),
  });
  assert.equal(signup.status, 200);
  const token = await fetch(`${service.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: json(),
    body: JSON.stringify({ email, password }),
  }).then((response) => response.json());
  const insert = async (table, rows) => {
    const response = await fetch(`${service.url}/rest/v1/${table}`, {
      method: 'POST',
      headers: { ...json(token.access_token), Prefer: 'return=representation' },
      body: JSON.stringify(rows),
    });
    assert.equal(response.status, 201, `${table}: ${await response.clone().text()}`);
    return response.json();
  };
  const profileName = `${label} desk`;
  const [profile] = await insert('app_profiles', [{ name: profileName, role: 'Reconciliation', tags: ['NAV'] }]);
  const sessionNames = Array.from({ length: sessions }, (_, i) => `${label} audit ${i + 1}`);
  // No page writes audit sessions, so the service keeps them read-only for users: they are seeded
  // as the cluster's administrator, owned by the user.
  if (sessionNames.length) {
    const rows = sessionNames.map(
      (name, i) =>
        `(${quote(token.user.id)}, ${quote(name)}, 'completed', 0.9, ${quote(new Date(Date.UTC(2026, 0, oneInstant ? 1 : 1 + i)).toISOString())})`,
    );
    await sql(`insert into public.audit_sessions (user_id, name, status, confidence, created_at) values ${rows.join(', ')}`);
  }
  return { email, password, id: token.user.id, profile, profileName, sessionNames };
}

async function openPage({ shell = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (shell) await context.addInitScript(shellStandIn);
  await context.addInitScript(signInContextProbe);
  await carryToService(context, { pageOrigin: server.url, authOrigin, serviceUrl: service.url });
  return { context, page: await context.newPage() };
}

// Client-side navigation, as the workspace's links do: the page's code and memory stay.
const navigate = (page, href) => page.evaluate((target) => window.next.router.push(target), href);

async function signIn(page, { email, password }) {
  await page.locator('#email').fill(email);
  await page.locator('#password').fill(password);
  await page.locator('form button[type="submit"]').click();
}

test("a second user of the window sees only that user's profiles, history and records", async () => {
  const a = await account('alpha', 12);
  const b = await account('bravo', 2);
  const { context, page } = await openPage();
  await page.clock.install();
  await page.goto(`${server.url}/login/?next=/app`);
  await signIn(page, a);
  // A has a profile: the index sends A to the chooser, where A's card enters the dashboard.
  await page.getByTestId('profile-card').filter({ hasText: a.profileName }).click();
  await page.waitForURL((url) => url.pathname === '/app/dashboard/');
  await page.evaluate(
    ([aId, bId]) => {
      localStorage.setItem(
        'morv_recent_audits',
        JSON.stringify([
          { id: 'rec-a', name: 'Alpha record', status: 'complete', userId: aId, matchedCount: 7 },
          { id: 'rec-b', name: 'Bravo record', status: 'running', userId: bId, matchedCount: 3 },
        ]),
      );
      window.dispatchEvent(new Event('audit_updated'));
    },
    [a.id, b.id],
  );
  const caseLog = page.getByTestId('dashboard-case-log');
  await caseLog.getByText('Alpha record').waitFor();
  assert.equal(await caseLog.getByText('Bravo record').count(), 0);
  // The sidebar lists every stored record, whoever it belongs to.
  await page.getByTestId('case-log').getByText('Bravo record').waitFor();

  await navigate(page, '/app/audits');
  await page.getByText('Showing 1 to 10 of 12 results').waitFor();
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByText('Showing 11 to 12 of 12 results').waitFor();

  await page.evaluate(() => window.__signInContext().logout());
  await page.waitForURL((url) => url.pathname.startsWith('/login'));
  await page.clock.fastForward(240_000);
  await navigate(page, '/login?next=/app');
  await signIn(page, b);

  await page.getByTestId('profile-card').filter({ hasText: b.profileName }).waitFor();
  assert.equal(await page.getByText(a.profileName).count(), 0, "A's profile shown to B");
  assert.equal(await page.getByTestId('profile-card').count(), 1);
  await page.getByTestId('profile-card').click();
  await page.waitForURL((url) => url.pathname === '/app/dashboard/');
  await caseLog.getByText('Bravo record').waitFor();
  assert.equal(await caseLog.getByText('Alpha record').count(), 0);

  await navigate(page, '/app/audits');
  await page.getByText('Showing 1 to 2 of 2 results').waitFor();
  for (const name of a.sessionNames) assert.equal(await page.getByText(name, { exact: true }).count(), 0, name);
  await page.getByText('bravo audit 2', { exact: true }).waitFor();
  await context.close();
});

test('a data-room card is reached by Tab and opened, closed and removed by keyboard', async () => {
  const user = await account('keys', 0);
  const { context, page } = await openPage();
  await page.goto(`${server.url}/login/?next=/app/dashboard`);
  await signIn(page, user);
  await page.waitForURL((url) => url.pathname.startsWith('/app/'));
  await page.evaluate((id) => localStorage.setItem('morv_active_profile', id), user.profile.id);
  await page.goto(`${server.url}/app/data-rooms/`);
  await page.getByTestId('room-card').waitFor();
  const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.getAttribute('aria-label'));
  for (let presses = 0; presses < 60 && (await focused()) !== 'room-select'; presses += 1) await page.keyboard.press('Tab');
  assert.equal(await focused(), 'room-select');
  await page.keyboard.press('Enter');
  await page.getByTestId('files-panel').waitFor();
  await page.keyboard.press('Space');
  await page.getByTestId('files-panel').waitFor({ state: 'detached' });
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Room menu');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.getByText('No Data Rooms Connected').waitFor();
  await context.close();
});

test('history pages: sessions of one instant each shown once; a failed page shows the failure card', async () => {
  const a = await account('instant', 23, { oneInstant: true });
  const { context, page } = await openPage();
  await page.goto(`${server.url}/login/?next=/app/audits`);
  await signIn(page, a);
  await page.waitForURL((url) => url.pathname.startsWith('/app/'));
  await page.evaluate((id) => localStorage.setItem('morv_active_profile', id), a.profile.id);
  await page.goto(`${server.url}/app/audits/`);
  const names = () => page.locator('[data-testid=audit-table] tbody tr td:first-child > div:first-child').allTextContents();
  const seen = [];
  for (const [from, to] of [[1, 10], [11, 20], [21, 23]]) {
    await page.getByText(`Showing ${from} to ${to} of 23 results`).waitFor();
    seen.push(...(await names()));
    if (to < 23) await page.getByRole('button', { name: 'Next' }).click();
  }
  assert.deepEqual([...seen].sort(), [...a.sessionNames].sort());

  // A fresh page: page 1 arrives, page 2's request fails.
  await page.goto(`${server.url}/app/audits/`);
  await page.getByText('Showing 1 to 10 of 23 results').waitFor();
  await context.route(
    (url) => url.pathname === '/rest/v1/audit_sessions' && url.searchParams.get('offset') === '10',
    (route) => route.abort(),
  );
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByText('No Audits Found').waitFor();
  assert.equal(await page.getByText(/^Showing/).count(), 0);
  assert.deepEqual(await names(), []);
  await context.close();
});

test('a profile check that answers after 6 s: the workspace at 5 s without the profile, then the profile link', async () => {
  const a = await account('late', 0);
  const { context, page } = await openPage();
  await page.goto(`${server.url}/login/?next=/app/activity`);
  await signIn(page, a);
  await page.waitForURL((url) => url.pathname.startsWith('/app/'));
  await page.evaluate((id) => localStorage.setItem('morv_active_profile', id), a.profile.id);

  let release;
  const held = new Promise((resolve) => (release = resolve));
  await context.route(
    (url) => url.pathname === '/rest/v1/app_profiles' && url.searchParams.has('id'),
    async (route) => {
      await held;
      await route.fallback();
    },
  );
  const warnings = [];
  page.on('console', (message) => message.type() === 'warning' && warnings.push(message.text()));
  // A paused clock: the gate's timer moves only when the test says so.
  const start = Date.now();
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 1_000);
  await page.goto(`${server.url}/app/activity/`);
  await page.getByText('Initializing').waitFor();
  await page.clock.runFor(4_900);
  assert.equal(await page.getByText('Event Feed').count(), 0);
  await page.clock.runFor(200);
  await page.getByText('Event Feed').waitFor();
  assert.ok(warnings.includes('Profile check timeout - proceeding without profile'), warnings.join('\n'));
  assert.equal(await page.getByTestId('header-profile').count(), 0);
  await page.clock.runFor(1_000);
  release();
  await page.getByTestId('header-profile').filter({ hasText: a.profileName }).waitFor();
  await context.close();
});

// The focused element's test id, or its accessible label, or its text.
const focusedName = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return element?.getAttribute('data-testid') ?? element?.getAttribute('aria-label') ?? element?.textContent?.trim();
  });

test('profile cards by keyboard: Rename writes the name in place, Delete asks; the header follows', async () => {
  const a = await account('cards', 0);
  // An older second profile, listed after the first.
  await sql(`insert into public.app_profiles (user_id, name, role, created_at)
             values (${quote(a.id)}, 'cards spare', 'Audit Prep', '2000-01-01T00:00:00Z')`);
  const names = async () => (await sql(`select name from public.app_profiles where user_id = ${quote(a.id)} order by created_at desc`)).split('\n');
  const { context, page } = await openPage();
  await page.goto(`${server.url}/login/?next=/app/profiles`);
  await signIn(page, a);
  await page.waitForURL((url) => url.pathname.startsWith('/app/'));
  await page.evaluate((id) => localStorage.setItem('morv_active_profile', id), a.profile.id);
  await page.goto(`${server.url}/app/profiles/`);
  const header = page.getByTestId('header-profile');
  await header.filter({ hasText: a.profileName }).waitFor();
  const cards = page.getByTestId('profile-card');
  await cards.nth(1).waitFor();

  // Tab to the first card's menu: Rename takes the focus, Enter opens the name for editing.
  for (let presses = 0; presses < 60 && (await focusedName(page)) !== 'Profile menu'; presses += 1) await page.keyboard.press('Tab');
  assert.equal(await focusedName(page), 'Profile menu');
  await page.keyboard.press('Enter');
  assert.equal(await focusedName(page), 'Rename');
  await page.keyboard.press('Enter');
  const input = cards.first().getByPlaceholder("e.g., John's IB Workflow");
  assert.equal(await input.inputValue(), a.profileName);
  // Escape leaves the name as it was.
  await page.keyboard.type('dropped');
  await page.keyboard.press('Escape');
  assert.equal(await focusedName(page), 'profile-select');
  assert.deepEqual(await names(), [a.profileName, 'cards spare']);
  // Spaces only keep Save disabled; Enter writes the trimmed name, and the header follows.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.keyboard.type('   ');
  assert.equal(await cards.first().getByRole('button', { name: 'Save' }).isDisabled(), true);
  await page.keyboard.press('Enter');
  assert.deepEqual(await names(), [a.profileName, 'cards spare']);
  await page.keyboard.press('Control+A');
  await page.keyboard.type('  Night Desk ');
  await page.keyboard.press('Enter');
  await header.filter({ hasText: 'Night Desk' }).waitFor();
  await cards.first().getByRole('heading', { name: 'Night Desk' }).waitFor();
  assert.equal(await focusedName(page), 'profile-select');
  assert.deepEqual(await names(), ['Night Desk', 'cards spare']);

  // Delete the active profile: "no" keeps it and gives the focus back to the menu button.
  const questions = [];
  const answer = (accept) => page.once('dialog', (dialog) => {
    questions.push([dialog.type(), dialog.message()]);
    return accept ? dialog.accept() : dialog.dismiss();
  });
  answer(false);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedName(page), 'Delete');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Profile menu');
  assert.deepEqual(await names(), ['Night Desk', 'cards spare']);
  // "Yes": the row goes, the list and the header follow, the focus moves to the next card.
  answer(true);
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await cards.filter({ hasText: 'Night Desk' }).waitFor({ state: 'detached' });
  assert.deepEqual(questions, [
    ['confirm', 'Delete the profile "Night Desk"? This cannot be undone.'],
    ['confirm', 'Delete the profile "Night Desk"? This cannot be undone.'],
  ]);
  assert.deepEqual(await names(), ['cards spare']);
  assert.equal(await cards.count(), 1);
  assert.equal(await header.count(), 0);
  assert.equal(await page.getByTestId('sidebar-profile').count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('morv_active_profile')), null);
  assert.equal(await focusedName(page), 'profile-select');
  assert.equal(await page.evaluate(() => document.activeElement.textContent.includes('cards spare')), true);
  // Without an active profile the workspace pages send back to the chooser.
  await navigate(page, '/app/dashboard');
  await page.getByText('Select an operator profile to enter the console').waitFor();
  await context.close();
});

test('the case log is a table whose rows hold their record link in the first cell, for Tab and the accessibility tree', async () => {
  const a = await account('caselog', 0);
  const { context, page } = await openPage();
  await page.goto(`${server.url}/login/?next=/app/dashboard`);
  await signIn(page, a);
  await page.waitForURL((url) => url.pathname.startsWith('/app/'));
  await page.evaluate(
    ([id, userId]) => {
      localStorage.setItem('morv_active_profile', id);
      localStorage.setItem(
        'morv_recent_audits',
        JSON.stringify([
          { id: 'rec-1', name: 'First case', status: 'complete', userId, matchedCount: 4, createdAt: '2026-01-05T10:00:00Z' },
          { id: 'rec 2', name: 'Second case', status: 'running', userId, discrepancyCount: 2 },
        ]),
      );
    },
    [a.profile.id, a.id],
  );
  await page.goto(`${server.url}/app/dashboard/`);
  const caseLog = page.getByTestId('dashboard-case-log');
  await caseLog.getByText('Second case').waitFor();

  // What Chromium hands to assistive technology: a table of rows of cells, the link in the first.
  const cdp = await context.newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  const role = (node) => node.role?.value;
  const below = (node) => (node.childIds ?? []).map((id) => byId.get(id)).filter(Boolean);
  const unwrap = (node) => (role(node) === 'generic' || role(node) === 'none' ? below(node).flatMap(unwrap) : [node]);
  const table = nodes.find((node) => role(node) === 'table');
  assert.ok(table, 'no table in the accessibility tree');
  const rows = [];
  const walk = (node) => (role(node) === 'row' ? rows.push(node) : below(node).forEach(walk));
  walk(table);
  const described = rows.map((row) =>
    below(row).flatMap(unwrap).map((cell) => [role(cell), below(cell).flatMap(unwrap).filter((child) => role(child) === 'link').map((link) => link.name?.value)]),
  );
  assert.deepEqual(described, [
    [['columnheader', []], ['columnheader', []], ['columnheader', []], ['columnheader', []]],
    [['cell', ['First case']], ['cell', []], ['cell', []], ['cell', []]],
    [['cell', ['Second case']], ['cell', []], ['cell', []], ['cell', []]],
  ]);

  // The keyboard reaches each record's link once, right after the scan button, and Enter opens it.
  await page.getByRole('link', { name: 'Initialize Scan' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'First case');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Second case');
  const opened = (path) => page.waitForURL((url) => url.pathname.replace(/\/$/, '') === path);
  await page.keyboard.press('Enter');
  await opened('/app/dashboard/audits/rec%202');
  // The pointer still takes the whole row: a click on a record's date opens that record.
  await page.goBack();
  await caseLog.getByRole('row', { name: /First case/ }).getByRole('cell').nth(1).click();
  await opened('/app/dashboard/audits/rec-1');
  await context.close();
});

test('the engine badge in the window: "Native · CPU", then the answer; absent in a browser', async () => {
  const a = await account('badge', 0);
  const { context, page } = await openPage({ shell: true });
  await page.addInitScript(() => {
    window.__shellAnswers.get_gpu_info = { result: { adapter: 'SwiftShader Device', available: true, backend: 'Vulkan' } };
  });
  await page.goto(`${server.url}/login/?next=/app/dashboard`);
  await signIn(page, a);
  await page.waitForURL((url) => url.pathname.startsWith('/app/'));
  await page.evaluate((id) => localStorage.setItem('morv_active_profile', id), a.profile.id);
  await page.goto(`${server.url}/app/dashboard/`);
  await page.getByTestId('engine-badge').filter({ hasText: 'Native · SwiftShader Device · Vulkan' }).waitFor();
  const sent = await page.evaluate(() => window.__shellInvocations.filter((call) => call.cmd === 'get_gpu_info'));
  assert.deepEqual(sent, [{ cmd: 'get_gpu_info', args: {} }]);
  await context.close();

  const plain = await openPage();
  await plain.page.goto(`${server.url}/login/?next=/app/dashboard`);
  await signIn(plain.page, a);
  await plain.page.waitForURL((url) => url.pathname.startsWith('/app/'));
  await plain.page.getByText('System Online').waitFor();
  assert.equal(await plain.page.getByTestId('engine-badge').count(), 0);
  await plain.context.close();
});

await runServiceSuite(tests, 'workspace', (running) => ({ server, service, browser } = running));
