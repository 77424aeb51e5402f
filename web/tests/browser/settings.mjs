// The settings pages of the web export against the real local service, in Debian's Chromium.
// The page talks to the hosted-service address it was built with and to /api on its own origin;
// both are carried to a service started here on the suite's throw-away database. Prints one line
// per test and closes with "N passed, N failed".
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { authOrigin, settings, testList } from './browser.mjs';
import { carryToService, quote, runServiceSuite, signInContextProbe, sql } from './local-service.mjs';

const { tests, test } = testList();

let server;
let browser;
let service;

async function authCall(pathname, body, token) {
  const response = await fetch(`${service.url}${pathname}`, {
    method: 'POST',
    headers: {
      apikey: settings.SUPABASE_ANON_KEY,
      'Content-Type': 'application/json',
      ...(token ? { Authorization: `Bearer ${token}`, Prefer: 'return=representation' } : {}),
    },
    body: JSON.stringify(body),
  });
  return { status: response.status, body: await response.json().catch(() => null) };
}

/** A new account with its operator profile, so the workspace's profile gate lets it through. */
async function account(label) {
  const tag = randomBytes(4).toString('hex');
  const email = `${label}.${tag}@example.com`;
  const password = `Pw-${tag}-123`;
  const username = `${label}_${tag}`;
  const signup = await authCall('/auth/v1/signup', { email, password, data: { username, account_type: 'individual' } });
  assert.equal(signup.status, 200);
  const token = await authCall('/auth/v1/token?grant_type=password', { email, password });
  assert.equal(token.status, 200);
  const userId = token.body.user.id;
  const profile = await authCall('/rest/v1/app_profiles', { name: `${label} desk`, role: 'Analyst', tags: [] }, token.body.access_token);
  assert.equal(profile.status, 201, JSON.stringify(profile.body));
  return { email, password, username, userId, profileId: profile.body[0].id };
}

async function openPage(user, { permissions = [] } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (permissions.length) await context.grantPermissions(permissions, { origin: server.url });
  await context.addInitScript((id) => window.localStorage.setItem('morv_active_profile', id), user.profileId);
  await carryToService(context, { pageOrigin: server.url, authOrigin, serviceUrl: service.url, api: true });
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push({ method: request.method(), url: new URL(request.url()) }));
  return { context, page, requests };
}

/** Signs in through the sign-in page and lands on `target`. */
async function signIn(page, user, target) {
  await page.goto(`${server.url}/login/?next=${encodeURIComponent(target)}`);
  await page.locator('#email').fill(user.email);
  await page.locator('#password').fill(user.password);
  await page.locator('form button[type="submit"]').click();
  await page.waitForURL((url) => url.pathname === target);
}

const apiCalls = (requests, method, pathname) =>
  requests.filter((request) => request.method === method && request.url.pathname === pathname);

let owner;
let admin;
let editor;

test('the owner creates the organization and invites by e-mail; the link copies and the mail lands', async () => {
  owner = await account('owner');
  const { context, page } = await openPage(owner, { permissions: ['clipboard-read', 'clipboard-write'] });
  await page.clock.install();
  await signIn(page, owner, '/app/settings/organization/');
  await page.getByRole('button', { name: 'Create Organization' }).click();
  await page.getByLabel('Organization Name').fill('Acme Audit');
  await page.locator('form').getByRole('button', { name: 'Create Organization' }).click();
  await page.getByTestId('org-name').filter({ hasText: 'Acme Audit' }).waitFor();
  assert.equal(await page.getByTestId('org-summary').textContent(), '1 member');

  await page.getByRole('button', { name: 'Invite Member' }).click();
  const invitee = `invitee.${randomBytes(3).toString('hex')}@example.com`;
  await page.getByLabel('Email Address').fill(invitee);
  await page.getByLabel('Role', { exact: true }).selectOption('editor');
  await page.getByRole('button', { name: 'Send Invite' }).click();
  await page.getByText('Invite sent!').waitFor();
  const link = await page.getByLabel('Invite link').inputValue();
  assert.match(link, /\/invite\/.+/);
  assert.equal(await page.getByLabel('Email Address').inputValue(), '');
  assert.equal(await page.getByLabel('Role', { exact: true }).inputValue(), 'editor');
  const mail = (await service.outbox()).filter((entry) => entry.to === invitee);
  assert.equal(mail.length, 1, JSON.stringify(await service.outbox()));
  await page.getByTestId('invites-card').getByText(invitee).waitFor();

  // The page's clock stands still from here, so the 2,000 ms are counted exactly.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 10);
  await page.getByTestId('invite-sent').getByRole('button', { name: 'Copy Link' }).click();
  await page.getByRole('button', { name: 'Copied!' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
  await page.clock.runFor(1999);
  assert.ok(await page.getByRole('button', { name: 'Copied!' }).isVisible());
  await page.clock.runFor(1);
  await page.getByTestId('invite-sent').getByRole('button', { name: 'Copy Link' }).waitFor();
  await context.close();
});

test('an admin changes roles and removes only after "yes"; revoking asks nothing', async () => {
  admin = await account('admin');
  editor = await account('editor');
  const organization = await sql(`select organization_id from public.organization_members where user_id = ${quote(owner.userId)}`);
  await sql(
    `insert into public.organization_members (organization_id, user_id, role) values ` +
      `(${quote(organization)}, ${quote(admin.userId)}, 'admin'), (${quote(organization)}, ${quote(editor.userId)}, 'editor')`,
  );
  const editorMember = await sql(`select id from public.organization_members where user_id = ${quote(editor.userId)}`);
  const { context, page, requests } = await openPage(admin);
  await signIn(page, admin, '/app/settings/organization/');
  const rows = page.getByTestId('member-row');
  await rows.nth(2).waitFor();
  const own = rows.filter({ hasText: '(you)' });
  assert.equal(await own.locator('select').count(), 0);
  assert.equal(await own.getByRole('button').count(), 0);
  const ownerRow = rows.filter({ hasText: 'Owner' });
  assert.equal(await ownerRow.getByRole('button').count(), 0);

  const answers = [false, true];
  const asked = [];
  page.on('dialog', async (dialog) => {
    asked.push(dialog.message());
    if (answers.shift()) await dialog.accept();
    else await dialog.dismiss();
  });
  const editorRow = page.locator(`[data-member-id="${editorMember}"]`);
  await Promise.all([
    page.waitForResponse((response) => response.request().method() === 'PATCH' && new URL(response.url()).pathname === '/api/organization/members'),
    editorRow.locator('select').selectOption('approver'),
  ]);
  // The reload after the change lists the new role.
  await page.waitForFunction((id) => document.querySelector(`[data-member-id="${id}"] select`)?.value === 'approver', editorMember);
  assert.equal(apiCalls(requests, 'PATCH', '/api/organization/members').length, 1);

  await page.locator(`[data-member-id="${editorMember}"]`).getByRole('button', { name: /^Remove/ }).click();
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(asked, ['Remove this member from the organization?']);
  assert.equal(apiCalls(requests, 'DELETE', '/api/organization/members').length, 0);

  await page.locator(`[data-member-id="${editorMember}"]`).getByRole('button', { name: /^Remove/ }).click();
  await page.locator(`[data-member-id="${editorMember}"]`).waitFor({ state: 'detached' });
  const deletes = apiCalls(requests, 'DELETE', '/api/organization/members');
  assert.equal(deletes.length, 1);
  assert.equal(deletes[0].url.searchParams.get('member_id'), editorMember);

  const before = asked.length;
  await page.getByTestId('invites-card').getByRole('button', { name: /^Revoke/ }).first().click();
  await page.getByTestId('invites-card').waitFor({ state: 'detached' });
  assert.equal(asked.length, before);
  assert.equal(apiCalls(requests, 'DELETE', '/api/organization/invites').length, 1);
  await context.close();
});

test('an editor sees no admin controls and asks for no invites', async () => {
  const viewer = await account('member');
  const organization = await sql(`select organization_id from public.organization_members where user_id = ${quote(owner.userId)}`);
  await sql(`insert into public.organization_members (organization_id, user_id, role) values (${quote(organization)}, ${quote(viewer.userId)}, 'editor')`);
  const { context, page, requests } = await openPage(viewer);
  await signIn(page, viewer, '/app/settings/organization/');
  await page.getByTestId('member-row').first().waitFor();
  for (const name of ['Edit', 'Invite Member']) assert.equal(await page.getByRole('button', { name }).count(), 0, name);
  assert.equal(await page.locator('[data-testid="member-row"] select').count(), 0);
  assert.equal(await page.getByRole('button', { name: /^Remove/ }).count(), 0);
  assert.equal(await page.getByTestId('invites-card').count(), 0);
  assert.equal(requests.filter((request) => request.url.pathname === '/api/organization/invites').length, 0);
  await context.close();
});

test('a taken username shows its message and keeps both drafts', async () => {
  const user = await account('ident');
  const { context, page } = await openPage(user);
  await signIn(page, user, '/app/settings/profile/');
  const username = page.getByLabel('Username');
  await page.waitForFunction((expected) => document.querySelector('input[aria-label="Username"]')?.value === expected, user.username);
  await username.fill(owner.username.toUpperCase());
  assert.equal(await username.inputValue(), owner.username);
  await page.getByLabel('Display Name').fill('Ida Ident');
  await page.getByRole('button', { name: 'Save Changes' }).click();
  await page.getByText('Username is already taken.').waitFor();
  assert.equal(await username.inputValue(), owner.username);
  assert.equal(await page.getByLabel('Display Name').inputValue(), 'Ida Ident');
  await context.close();
});

test("another tab signing in as someone else empties the identity fields, for good without a row", async () => {
  const first = await account('tabone');
  const second = await account('tabtwo');
  await sql(`delete from public.profiles where id = ${quote(second.userId)}`);
  const { context, page } = await openPage(first);
  await signIn(page, first, '/app/settings/profile/');
  await page.waitForFunction((expected) => document.querySelector('input[aria-label="Username"]')?.value === expected, first.username);

  // The sign-in page of a signed-in tab moves on at once, so the other tab signs in through the
  // sign-in context, as that page does.
  await context.addInitScript(signInContextProbe);
  const other = await context.newPage();
  await other.goto(`${server.url}/tos/`);
  await other.waitForFunction(() => window.__signInContext()?.isLoading === false);
  const answer = await other.evaluate(([email, password]) => window.__signInContext().login(email, password), [second.email, second.password]);
  assert.deepEqual(answer, { success: true });

  // The first tab hears of the new session and reads the second user's (missing) row.
  await page.getByText(second.email).waitFor();
  await page.waitForFunction(() => document.querySelector('input[aria-label="Username"]')?.disabled === false);
  assert.equal(new URL(page.url()).pathname, '/app/settings/profile/');
  assert.equal(await page.getByLabel('Username').inputValue(), '');
  assert.equal(await page.getByLabel('Display Name').inputValue(), '');
  assert.ok(await page.getByRole('button', { name: 'Save Changes' }).isDisabled());
  await context.close();
});

test('a wrong current password sends no update; a right one changes it and the new one signs in', async () => {
  const user = await account('secure');
  const { context, page, requests } = await openPage(user);
  await signIn(page, user, '/app/settings/security/');
  await page.getByRole('button', { name: 'Change Password' }).click();
  await page.getByLabel('Current Password').fill('Not-the-password-1');
  await page.getByLabel('New Password', { exact: true }).fill('Fresh-pass-2024');
  await page.getByLabel('Confirm New Password').fill('Fresh-pass-2024');
  await page.getByRole('button', { name: 'Update Password' }).click();
  await page.getByText('Current password is incorrect').waitFor();
  const updates = () => requests.filter((request) => request.method === 'PUT' && request.url.pathname === '/auth/v1/user');
  assert.equal(updates().length, 0);

  await page.getByLabel('Current Password').fill(user.password);
  await page.getByRole('button', { name: 'Update Password' }).click();
  await page.getByText('Password Updated').waitFor();
  assert.equal(updates().length, 1);
  assert.equal(await page.getByText('Verification Dispatched').count(), 0);
  assert.equal((await authCall('/auth/v1/token?grant_type=password', { email: user.email, password: 'Fresh-pass-2024' })).status, 200);
  assert.notEqual((await authCall('/auth/v1/token?grant_type=password', { email: user.email, password: user.password })).status, 200);
  await context.close();
});

test('/app/settings replaces itself with the identity page; the danger zone sends nothing', async () => {
  const user = await account('nav');
  const { context, page, requests } = await openPage(user);
  await signIn(page, user, '/app/settings/danger/');
  await page.goto(`${server.url}/app/settings/`);
  await page.waitForURL((url) => url.pathname === '/app/settings/profile/');
  assert.equal(await page.locator('nav[aria-label="Settings"] [aria-current="page"]').textContent(), 'Identity');
  await page.goBack();
  await page.waitForURL((url) => url.pathname === '/app/settings/danger/');
  await page.getByRole('button', { name: 'Delete Account' }).waitFor();
  // Telemetry beacons and the workspace's own reads may come and go; no change may be sent.
  const changes = () =>
    requests.filter(
      (request) =>
        !['GET', 'HEAD', 'OPTIONS'].includes(request.method) &&
        !request.url.pathname.startsWith('/api/analytics/') &&
        request.url.pathname !== '/api/errors',
    ).length;
  const count = changes();
  await page.getByRole('button', { name: 'Delete Account' }).click();
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(changes(), count);
  await context.close();
});

await runServiceSuite(tests, 'settings', (running) => ({ server, service, browser } = running));
