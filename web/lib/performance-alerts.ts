// Performance alerts: loaded by the first collected metric. A kept list of the latest 50 alerts,
// subscribers, an error-rate counter, and periodic resource and memory checks.
import { trackCustomMetric } from './telemetry';

export interface PerformanceAlert {
  id: string;
  type: 'performance' | 'error';
  severity: 'critical' | 'warning';
  message: string;
  timestamp: Date;
  metadata: Record<string, unknown>;
}

export const ALERT_TABLE: ReadonlyArray<{ metric: string; threshold: number; severity: 'critical' | 'warning' }> = [
  { metric: 'CLS', threshold: 0.25, severity: 'critical' },
  { metric: 'CLS', threshold: 0.1, severity: 'warning' },
  { metric: 'FCP', threshold: 3000, severity: 'critical' },
  { metric: 'FCP', threshold: 1800, severity: 'warning' },
  { metric: 'LCP', threshold: 4000, severity: 'critical' },
  { metric: 'LCP', threshold: 2500, severity: 'warning' },
  { metric: 'TTFB', threshold: 1800, severity: 'critical' },
  { metric: 'TTFB', threshold: 800, severity: 'warning' },
  { metric: 'INP', threshold: 500, severity: 'critical' },
  { metric: 'INP', threshold: 200, severity: 'warning' },
];

const MAX_ALERTS = 50;
const ERROR_RATE_LIMIT = 5;
const ERROR_WINDOW_MS = 60_000;

const alerts: PerformanceAlert[] = [];
const subscribers: Array<(alert: PerformanceAlert) => void> = [];
let errorCount = 0;
let errorResetTimer: ReturnType<typeof setTimeout> | null = null;

function addAlert(alert: PerformanceAlert): void {
  alerts.push(alert);
  if (alerts.length > MAX_ALERTS) alerts.shift();
  for (const subscriber of subscribers.slice()) subscriber(alert);
}

export function checkMetric(name: string, value: number): void {
  for (const row of ALERT_TABLE) {
    if (row.metric !== name || !(value > row.threshold)) continue;
    addAlert({
      id: `perf-${Date.now()}-${Math.random()}`,
      type: 'performance',
      severity: row.severity,
      message: `${name} exceeded ${row.severity} threshold`,
      timestamp: new Date(),
      metadata: { metric: name, value, threshold: row.threshold },
    });
    trackCustomMetric('performance_alert', 1, { metric: name, severity: row.severity });
  }
}

export function getAlerts(): PerformanceAlert[] {
  return alerts.slice();
}

export function clearAlerts(): void {
  alerts.length = 0;
}

export function subscribeToAlerts(callback: (alert: PerformanceAlert) => void): () => void {
  subscribers.push(callback);
  return () => {
    const index = subscribers.indexOf(callback);
    if (index !== -1) subscribers.splice(index, 1);
  };
}

export function trackError(error: Error, context?: Record<string, unknown>): void {
  errorCount += 1;
  if (errorCount >= ERROR_RATE_LIMIT) {
    addAlert({
      id: `error-rate-${Date.now()}`,
      type: 'error',
      severity: 'critical',
      message: `High error rate detected: ${errorCount} errors in the last minute`,
      timestamp: new Date(),
      metadata: { errorCount, latestError: error?.message, ...(context ?? {}) },
    });
  }
  if (errorResetTimer !== null) clearTimeout(errorResetTimer);
  errorResetTimer = setTimeout(() => {
    errorCount = 0;
    errorResetTimer = null;
  }, ERROR_WINDOW_MS);
}

export function monitorResources(): void {
  try {
    if (typeof performance === 'undefined' || typeof performance.getEntriesByType !== 'function') return;
    for (const entry of performance.getEntriesByType('resource') as PerformanceResourceTiming[]) {
      if (entry.duration > 3000) {
        addAlert({
          id: `resource-${Date.now()}-${entry.name}`,
          type: 'performance',
          severity: 'warning',
          message: `Slow resource detected: ${entry.name}`,
          timestamp: new Date(),
          metadata: { url: entry.name, duration: Math.round(entry.duration), type: entry.initiatorType },
        });
      }
    }
  } catch (error) {
    console.error('Failed to monitor resources:', error);
  }
}

interface HeapFigures {
  usedJSHeapSize: number;
  jsHeapSizeLimit: number;
}

export function monitorMemory(): void {
  try {
    const memory = (typeof performance !== 'undefined' ? (performance as unknown as { memory?: HeapFigures }).memory : undefined);
    if (!memory || !memory.jsHeapSizeLimit) return;
    const ratio = memory.usedJSHeapSize / memory.jsHeapSizeLimit;
    if (ratio > 0.9) {
      const usagePercent = Math.round(ratio * 100);
      addAlert({
        id: `memory-${Date.now()}`,
        type: 'performance',
        severity: 'warning',
        message: `High memory usage detected: ${usagePercent}%`,
        timestamp: new Date(),
        metadata: {
          usedMB: Math.round(memory.usedJSHeapSize / 1_048_576),
          limitMB: Math.round(memory.jsHeapSizeLimit / 1_048_576),
          usagePercent,
        },
      });
    }
  } catch (error) {
    console.error('Failed to monitor memory:', error);
  }
}

// Periodic checks for the life of the document, started when this module loads.
if (typeof window !== 'undefined') {
  setInterval(monitorResources, 30_000);
  setInterval(monitorMemory, 60_000);
  window.addEventListener('load', () => {
    setTimeout(() => {
      monitorResources();
      monitorMemory();
    }, 5_000);
  });
}
