// The real local service for the browser suites: build/morv-backend (MORV_TEST_BACKEND_BIN) on a
// free loopback port and the suite's throw-away database (MORV_TEST_DATABASE_URL), with the key
// the export was built with. Its outbox of e-mails lives in a temporary folder removed on stop.
import { execFile, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { finish, runServedSuite, settings } from './browser.mjs';

const run = promisify(execFile);

/** One SQL statement as the cluster's administrator; the rows as tab-separated text. */
export async function sql(statement) {
  const { stdout } = await run('psql', [process.env.MORV_TEST_ADMIN_DATABASE_URL, '-X', '-qtA', '-v', 'ON_ERROR_STOP=1', '-c', statement]);
  return stdout.trim();
}

/** A text as an SQL literal. */
export const quote = (text) => `'${String(text).replaceAll("'", "''")}'`;

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The page's origin may read the service's answers (the service sends cross-origin headers only
// to the origins it allows) and is where e-mail links lead. The suites sign up and in many times
// from loopback and expect a sign-up's session at once, so e-mail confirmation and the sign-in
// throttles are off unless `settings` (more MORV_BACKEND_* variables) turn them on.
export async function startService(pageOrigin, { anonKey, name = 'service', settings = {} }) {
  const dir = await mkdtemp(path.join(os.tmpdir(), `morv-${name}-browser-`));
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const child = spawn(process.env.MORV_TEST_BACKEND_BIN, [], {
    env: {
      MORV_BACKEND_PORT: String(port),
      MORV_BACKEND_DATABASE_URL: process.env.MORV_TEST_DATABASE_URL,
      MORV_BACKEND_JWT_SECRET: randomBytes(32).toString('hex'),
      MORV_BACKEND_ANON_KEY: anonKey,
      MORV_BACKEND_OUTBOX: path.join(dir, 'outbox.jsonl'),
      MORV_BACKEND_REDIRECT_ORIGINS: pageOrigin,
      MORV_BACKEND_ALLOWED_ORIGINS: pageOrigin,
      MORV_BACKEND_EMAIL_CONFIRMATION: 'off',
      MORV_BACKEND_SIGN_IN_LIMIT: 'off',
      MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT: 'off',
      MORV_BACKEND_EMAIL_LIMIT: 'off',
      MORV_LOG: 'warn',
      ...settings,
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

// Routes a browser context's requests: the page's own files from `pageOrigin`, the hosted-service
// address the export was built with (and, with `api`, /api on the page's origin) carried to the
// service at `serviceUrl`, everything else refused so that no test leaves loopback.
export async function carryToService(context, { pageOrigin, authOrigin, serviceUrl, api = false }) {
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    const viaService = url.origin === authOrigin || (api && url.origin === pageOrigin && url.pathname.startsWith('/api/'));
    if (url.origin === pageOrigin && !viaService) return route.continue();
    if (!viaService) return route.abort();
    try {
      const response = await route.fetch({ url: `${serviceUrl}${url.pathname}${url.search}` });
      await route.fulfill({ response });
    } catch (error) {
      // A request still in flight when its test closes the context has nowhere to go.
      if (!/disposed|closed/i.test(String(error?.message))) throw error;
    }
  });
}

// The sign-in context's current value, read off the page's React tree, so that a test can call
// its operations as a page's buttons do. Undefined until the tree has mounted.
export function signInContextProbe() {
  window.__signInContext = () => {
    const key = Object.keys(document).find((name) => name.startsWith('__reactContainer$'));
    const stack = key ? [document[key].stateNode.current] : [];
    while (stack.length) {
      const fiber = stack.pop();
      const value = fiber.memoizedProps?.value;
      if (typeof value?.logout === 'function') return value;
      if (fiber.sibling) stack.push(fiber.sibling);
      if (fiber.child) stack.push(fiber.child);
    }
    return undefined;
  };
}

// A whole suite whose pages talk to the local service: the export served and a service started
// for it (`name` marks its temporary folder), both handed to `use` with the browser before the
// first test and stopped after the last. Prints the count and exits.
export async function runServiceSuite(tests, name, use) {
  let server;
  let service;
  finish(
    await runServedSuite(tests, {
      useServer: (served) => {
        server = served;
      },
      setUp: async () => {
        service = await startService(server.url, { anonKey: settings.SUPABASE_ANON_KEY, name });
      },
      tearDown: async () => service?.stop(),
      useBrowser: (browser) => use({ server, service, browser }),
    }),
  );
}
