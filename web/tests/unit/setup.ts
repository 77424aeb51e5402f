import { afterEach, vi } from 'vitest';

// Test files run in parallel workers, and on a loaded machine a render or a reply can take
// seconds. The libraries give up after one second by default; a wait that holds returns as soon
// as it holds, so a longer limit costs a passing test nothing.
const waitLimitMs = 10_000;

type WaitOptions = number | { timeout?: number; interval?: number };
function withWaitLimit<Wait extends (callback: never, options?: WaitOptions) => unknown>(wait: Wait): Wait {
  return ((callback: never, options?: WaitOptions) =>
    wait(callback, typeof options === 'number' ? options : { timeout: waitLimitMs, ...options })) as Wait;
}
vi.waitFor = withWaitLimit(vi.waitFor);
vi.waitUntil = withWaitLimit(vi.waitUntil);

if (typeof window !== 'undefined') {
  const { cleanup, configure } = await import('@testing-library/react');
  configure({ asyncUtilTimeout: waitLimitMs });
  afterEach(() => {
    cleanup();
    delete (window as unknown as Record<string, unknown>).__MORV_SHELL__;
  });
}
