// The browser stores and the matcher worker in Chromium, on the test export's stores harness
// served with the desktop shell's rules and page policy. Closes with "N passed, N failed".
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../../scripts/serve.mjs';
import { runSuite } from './browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(here, '..', '..', 'out-test');
const checks = await readFile(path.join(here, 'stores-checks.js'), 'utf8');

let server;
let browser;

async function harnessPage() {
  const context = await browser.newContext();
  await context.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error' && !message.text().includes('failed:')) errors.push(message.text());
  });
  await page.goto(`${server.url}/harness/stores/`);
  await page.waitForSelector('[data-testid=stores-harness][data-ready=true]', { state: 'attached' });
  return { context, page, errors };
}

const check = (name) => ({
  name: `${name} check in Chromium`,
  fn: async () => {
    const { context, page, errors } = await harnessPage();
    try {
      const failures = await page.evaluate(`(${checks}).${name}()`);
      assert.deepEqual(failures, []);
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  },
});

const tests = [
  check('secure'),
  check('results'),
  check('upgrade'),
  check('worker'),
  {
    name: 'the worker runs from the export: its start-up script and chunks are served by the page origin',
    fn: async () => {
      const { context, page } = await harnessPage();
      try {
        const before = server.requests.length;
        const ready = await page.evaluate(
          () =>
            new Promise((resolve) => {
              const worker = window.__morvStores.createDiscrepancyWorker();
              worker.onmessage = (event) => {
                worker.terminate();
                resolve(event.data);
              };
            }),
        );
        assert.deepEqual(ready, { type: 'ready' });
        const fetched = server.requests.slice(before).map((r) => r.key);
        assert.ok(fetched.some((key) => key && /^\/_next\/static\/chunks\/.*worker.*\.js$/.test(key)), fetched.join(' '));
        assert.ok(fetched.every((key) => key && key !== '/index.html'), `a worker request fell through: ${fetched}`);
      } finally {
        await context.close();
      }
    },
  },
];

const { passed, failed } = await runSuite(tests, {
  setUp: async () => {
    server = await startServer({ outDir });
  },
  tearDown: async () => server?.close(),
  useBrowser: (b) => {
    browser = b;
  },
});
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
