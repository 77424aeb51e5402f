'use client';

import { useEffect, useState } from 'react';
import { recordMetric, trackCustomMetric } from '@/lib/telemetry';

// The page-load telemetry's senders, for the window's tests of the app scheme's beacons.
export default function TelemetryHarness() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    Object.assign(window, { __telemetry: { recordMetric, trackCustomMetric } });
    setReady(true);
  }, []);
  return <main data-testid="harness-telemetry">{ready ? 'ready' : ''}</main>;
}
