'use client';

import { useEffect } from 'react';
import { initWebVitals, trackResourcePerformance } from '@/lib/telemetry';

/** Starts the page-load telemetry once per document; renders nothing. */
export function WebVitalsReporter() {
  useEffect(() => {
    void initWebVitals();
    const onLoad = () => setTimeout(trackResourcePerformance, 0);
    window.addEventListener('load', onLoad);
    return () => window.removeEventListener('load', onLoad);
  }, []);
  return null;
}
