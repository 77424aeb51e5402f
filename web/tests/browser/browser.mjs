// Launches Debian's Chromium through playwright-core (never a downloaded browser), headless.
// Each launch runs on a fresh temporary profile that is removed when the browser closes.
import { chromium } from 'playwright-core';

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
