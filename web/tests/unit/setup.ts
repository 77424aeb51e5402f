import { afterEach } from 'vitest';

if (typeof window !== 'undefined') {
  const { cleanup } = await import('@testing-library/react');
  afterEach(() => {
    cleanup();
    delete (window as unknown as Record<string, unknown>).__MORV_SHELL__;
  });
}
