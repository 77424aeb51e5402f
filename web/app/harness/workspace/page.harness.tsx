'use client';

import { useEffect, useState } from 'react';
import { NativeBridge } from '@/lib/native-bridge';

// Puts the native bridge on `window` for the window tests, which call operations no page starts.
export default function WorkspaceHarness() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    (window as unknown as Record<string, unknown>).__workspaceHarness = { NativeBridge };
    setReady(true);
  }, []);
  return <main data-testid="workspace-harness">{ready ? 'ready' : 'loading'}</main>;
}
