import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

afterEach(() => {
  cleanup();
  delete (window as unknown as Record<string, unknown>).__MORV_SHELL__;
});
