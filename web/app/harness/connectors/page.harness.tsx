'use client';
// Puts the storage connectors on `window` for the browser and window tests.
import { useEffect, useState } from 'react';
import * as connectors from '@/lib/connectors';

declare global {
  interface Window {
    morvConnectors?: typeof connectors;
  }
}

export default function ConnectorsHarness() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    window.morvConnectors = connectors;
    setReady(true);
  }, []);
  return <main data-testid="connectors-harness">{ready ? 'connectors ready' : 'loading'}</main>;
}
