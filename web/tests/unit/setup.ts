import { afterEach } from 'vitest';

if (typeof window !== 'undefined') {
  const { cleanup, configure } = await import('@testing-library/react');
  // Test files run in parallel workers; on a loaded machine a render can take longer than the
  // library's one-second default for waitFor and findBy.
  configure({ asyncUtilTimeout: 5000 });
  afterEach(() => {
    cleanup();
    delete (window as unknown as Record<string, unknown>).__MORV_SHELL__;
  });
}
