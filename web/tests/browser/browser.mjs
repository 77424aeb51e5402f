// Launches Debian's Chromium through playwright-core (never a downloaded browser), headless.
// Each launch runs on a fresh temporary profile that is removed when the browser closes.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from '../../scripts/serve.mjs';
import { resolveSettings } from '../../settings.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, '..', '..');
export const outDir = path.join(webDir, 'out');
// The settings the export was built with, and the hosted-service origin they name: every suite
// routes that origin itself, so no request leaves loopback.
export const settings = resolveSettings(process.env);
export const authOrigin = new URL(settings.SUPABASE_URL).origin;
// The desktop window's stand-in, an init script for pages that play the window.
export const shellStandIn = await readFile(path.join(here, 'shell-stand-in.js'), 'utf8');

export const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  return { browser, close: () => browser.close() };
}

// Runs the tests in order, one "ok" or "not ok" line each, and counts the outcomes.
export async function runTests(tests) {
  let passed = 0;
  let failed = 0;
  for (const { name, fn } of tests) {
    try {
      await fn();
      passed += 1;
      console.log(`ok - ${name}`);
    } catch (error) {
      failed += 1;
      console.log(`not ok - ${name}\n    ${String(error?.stack ?? error).split('\n').slice(0, 6).join('\n    ')}`);
    }
  }
  return { passed, failed };
}

// The whole run of a browser suite: `setUp` (what the tests need besides the browser), a
// browser handed to `useBrowser`, the tests, then `tearDown` whatever failed. A failing set-up
// counts as one failure.
export async function runSuite(
  tests,
  { setUp = async () => {}, tearDown = async () => {}, useBrowser },
) {
  let passed = 0;
  let failed = 0;
  try {
    await setUp();
    const launched = await launchBrowser();
    useBrowser(launched.browser);
    ({ passed, failed } = await runTests(tests));
    await launched.close();
  } catch (error) {
    failed += 1;
    console.log(`not ok - set-up\n    ${error?.stack ?? error}`);
  } finally {
    await tearDown();
  }
  return { passed, failed };
}

// A suite's list of tests and the `test(name, fn)` that adds to it, in order.
export function testList() {
  const tests = [];
  return { tests, test: (name, fn) => tests.push({ name, fn }) };
}

// runSuite with the export served by the shell's rules for the whole run: `useServer` receives
// the server before `setUp`, and the server closes after `tearDown`.
export async function runServedSuite(
  tests,
  { useServer, setUp = async () => {}, tearDown = async () => {}, useBrowser },
) {
  let server;
  return runSuite(tests, {
    setUp: async () => {
      server = await startServer({ outDir, settings });
      useServer(server);
      await setUp();
    },
    tearDown: async () => {
      await tearDown();
      await server?.close();
    },
    useBrowser,
  });
}

// The closing line the test runner reads, and the suite's exit status.
export function finish({ passed, failed }) {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
