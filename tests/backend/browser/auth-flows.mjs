// The sign-in page of the web export against the real local service, in Debian's Chromium
// through the web interface's browser harness. The page talks to the hosted-service address it
// was built with; those requests are carried to a service started here, on the suite's
// database. Prints one line per test and closes with "N passed, N failed".
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../../../web/scripts/serve.mjs';
import { resolveSettings } from '../../../web/settings.mjs';
import { launchBrowser, runTests } from '../../../web/tests/browser/browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(here, '../../../web/out');
const settings = resolveSettings(process.env);
const authOrigin = new URL(settings.SUPABASE_URL).origin;

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

let server;
let browser;
let service;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The service, with the key the export was built with and the page's origin allowed as the
// destination of e-mail links.
async function startService(pageOrigin) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'morv-backend-browser-'));
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const child = spawn(process.env.MORV_TEST_BACKEND_BIN, [], {
    env: {
      MORV_BACKEND_PORT: String(port),
      MORV_BACKEND_DATABASE_URL: process.env.MORV_TEST_DATABASE_URL,
      MORV_BACKEND_JWT_SECRET: randomBytes(32).toString('hex'),
      MORV_BACKEND_ANON_KEY: settings.SUPABASE_ANON_KEY,
      MORV_BACKEND_OUTBOX: path.join(dir, 'outbox.jsonl'),
      MORV_BACKEND_REDIRECT_ORIGINS: pageOrigin,
      MORV_LOG: 'warn',
    },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  for (let attempt = 0; attempt < 200; attempt += 1) {
    try {
      if ((await fetch(`${url}/auth/v1/health`)).ok) break;
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  return {
    url,
    outbox: async () =>
      (await readFile(path.join(dir, 'outbox.jsonl'), 'utf8').catch(() => ''))
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line)),
    stop: async () => {
      child.kill('SIGTERM');
      await new Promise((resolve) => child.once('exit', resolve));
      await rm(dir, { recursive: true, force: true });
    },
  };
}

async function openPage() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin === server.url) return route.continue();
    if (url.origin !== authOrigin) return route.abort();
    const response = await route.fetch({ url: `${service.url}${url.pathname}${url.search}` });
    return route.fulfill({ response });
  });
  return { context, page: await context.newPage() };
}

async function account() {
  const tag = randomBytes(4).toString('hex');
  const email = `browser.${tag}@example.com`;
  const password = `Pw-${tag}-123`;
  const response = await fetch(`${service.url}/auth/v1/signup`, {
    method: 'POST',
    headers: { apikey: settings.SUPABASE_ANON_KEY, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password, data: { username: `b_${tag}`, account_type: 'individual' } }),
  });
  assert.equal(response.status, 200);
  return { email, password };
}

const hasSessionCookie = async (context) =>
  (await context.cookies()).some((cookie) => /^sb-.+-auth-token(\.\d+)?$/.test(cookie.name));

test('sign-up through the form creates the account and signs it in', async () => {
  const { context, page } = await openPage();
  const tag = randomBytes(4).toString('hex');
  await page.goto(`${server.url}/login/?mode=signup&next=/app/audits`);
  await page.getByRole('heading', { name: 'Create your account' }).waitFor();
  await page.locator('#email').fill(`signup.${tag}@example.com`);
  await page.locator('#username').fill(`new_${tag}`);
  await page.locator('#password').fill('Str0ng-pass!');
  await page.locator('#confirmPassword').fill('Str0ng-pass!');
  await page.locator('form input[type="checkbox"]').check();
  await page.locator('form button[type="submit"]').click();
  // The service confirms addresses at once, so the new session ends the page on the return
  // path; a service that asked for confirmation would leave the "Check your email" panel.
  await Promise.race([
    page.waitForURL((url) => url.pathname.startsWith('/app/audits')),
    page.getByText('Check your email').waitFor(),
  ]);
  assert.ok(await hasSessionCookie(context));
  const again = await fetch(`${service.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: settings.SUPABASE_ANON_KEY, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: `signup.${tag}@example.com`, password: 'Str0ng-pass!' }),
  });
  assert.equal(again.status, 200);
  await context.close();
});

test('a wrong password shows the mapped message; the right one signs in and survives a reload', async () => {
  const { email, password } = await account();
  const { context, page } = await openPage();
  await page.goto(`${server.url}/login/?next=/app/audits`);
  await page.locator('#email').fill(email);
  await page.locator('#password').fill('Wrong-password-1');
  await page.locator('form button[type="submit"]').click();
  await page.getByText('Invalid email or password. Please check your credentials and try again.').waitFor();
  await page.locator('#password').fill(password);
  await page.locator('form button[type="submit"]').click();
  await page.waitForURL((url) => url.pathname.startsWith('/app/audits'));
  assert.ok(await hasSessionCookie(context));
  // A new document on the same cookies knows the user: the page sends them straight on.
  await page.goto(`${server.url}/login/?next=/app/audits`);
  await page.waitForURL((url) => url.pathname.startsWith('/app/audits'));
  await context.close();
});

test('the reset request reaches the outbox with the reset page of the page origin', async () => {
  const { email } = await account();
  const { context, page } = await openPage();
  await page.goto(`${server.url}/login/?mode=forgot-password`);
  await page.locator('#email').fill(email);
  await page.locator('form button[type="submit"]').click();
  await page.getByText('Reset link sent').waitFor();
  const mail = (await service.outbox()).filter((entry) => entry.to === email);
  assert.equal(mail.length, 1);
  assert.equal(mail[0].redirect_to, `${server.url}/auth/reset-password`);
  await context.close();
});

let passed = 0;
let failed = 0;
try {
  server = await startServer({ outDir, settings });
  service = await startService(server.url);
  const launched = await launchBrowser();
  browser = launched.browser;
  const counts = await runTests(tests);
  passed += counts.passed;
  failed += counts.failed;
  await launched.close();
} catch (error) {
  failed += 1;
  console.log(`not ok - set-up\n    ${error?.stack ?? error}`);
} finally {
  await service?.stop();
  await server?.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
