'use client';
// Puts the browser stores and the matcher worker's client on `window` for the browser and
// window tests.
import { useEffect, useState } from 'react';
import { SecureStorage } from '@/lib/secure-storage';
import * as results from '@/lib/vdr-results-store';
import { DiscrepancyClient, createDiscrepancyWorker } from '@/lib/discrepancy-client';
import { HNSWIndex } from '@/lib/client-semantic/hnsw';

declare global {
  interface Window {
    __morvStores?: Record<string, unknown>;
  }
}

export default function StoresHarness() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    window.__morvStores = { SecureStorage, results, DiscrepancyClient, createDiscrepancyWorker, HNSWIndex };
    setReady(true);
  }, []);
  return <main data-testid="stores-harness" data-ready={ready ? 'true' : 'false'} />;
}
