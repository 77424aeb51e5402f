// Page-load measurements: five web vitals, rated and sent as beacons; custom metrics; slow
// resources. Every step catches its own errors: telemetry never throws into the page.
import { apiUrl } from './config';

export type MetricName = 'CLS' | 'FCP' | 'LCP' | 'TTFB' | 'INP';
export type Rating = 'good' | 'needs-improvement' | 'poor';

export const THRESHOLDS: Record<MetricName, readonly [number, number]> = {
  CLS: [0.1, 0.25],
  FCP: [1800, 3000],
  LCP: [2500, 4000],
  TTFB: [800, 1800],
  INP: [200, 500],
};

export interface CollectedMetric {
  name: string;
  value: number;
  id: string;
  rating: Rating;
  [key: string]: unknown;
}

const collected: CollectedMetric[] = [];

export function rateMetric(name: string, value: number): Rating {
  const bounds = THRESHOLDS[name as MetricName];
  if (!bounds) return 'good';
  if (value <= bounds[0]) return 'good';
  if (value <= bounds[1]) return 'needs-improvement';
  return 'poor';
}

let alertsModule: Promise<typeof import('./performance-alerts')> | null = null;
function loadAlerts() {
  alertsModule ??= import('./performance-alerts');
  return alertsModule;
}

// A beacon where the browser has one; the keep-alive fetch where it has none, and where the
// beacon throws or is refused (the desktop window's app scheme throws: beacons are for HTTP(S)
// only). A failed fetch is one quiet line, never an error of the page.
function beaconAvailable(): boolean {
  return typeof navigator !== 'undefined' && typeof navigator.sendBeacon === 'function';
}

function sendByBeacon(url: string, body: string): boolean {
  try {
    return navigator.sendBeacon(url, body);
  } catch {
    return false;
  }
}

function sendByFetch(url: string, body: string): void {
  const quiet = (error: unknown) => console.debug('Telemetry request failed:', url, error);
  try {
    fetch(url, {
      method: 'POST',
      body,
      headers: { 'Content-Type': 'application/json' },
      keepalive: true,
    }).catch(quiet);
  } catch (error) {
    quiet(error);
  }
}

function sendReport(url: string, body: string): void {
  if (beaconAvailable() && sendByBeacon(url, body)) return;
  sendByFetch(url, body);
}

function sendVital(metric: CollectedMetric): void {
  try {
    const body = JSON.stringify({
      name: metric.name,
      value: metric.value,
      rating: metric.rating,
      id: metric.id,
      url: window.location.href,
      timestamp: Date.now(),
    });
    sendReport(apiUrl('/api/analytics/vitals'), body);
  } catch (error) {
    console.error('Failed to send Web Vital:', error);
  }
}

/** Rates, records, alert-checks (asynchronously) and sends one web-vitals report. */
export interface VitalMetric {
  name: string;
  value: number;
  id: string;
}

export function recordMetric(metric: VitalMetric): void {
  const rated: CollectedMetric = { ...(metric as unknown as Record<string, unknown>), name: metric.name, value: metric.value, id: metric.id, rating: rateMetric(metric.name, metric.value) };
  collected.push(rated);
  loadAlerts()
    .then((alerts) => alerts.checkMetric(rated.name, rated.value))
    .catch(() => {});
  sendVital(rated);
}

export async function initWebVitals(): Promise<void> {
  try {
    const { onCLS, onFCP, onLCP, onTTFB, onINP } = await import('web-vitals');
    onCLS(recordMetric);
    onFCP(recordMetric);
    onLCP(recordMetric);
    onTTFB(recordMetric);
    onINP(recordMetric);
  } catch (error) {
    console.error('Failed to initialize Web Vitals:', error);
  }
}

export function trackCustomMetric(name: string, value: number, metadata?: Record<string, unknown>): void {
  try {
    // Custom metrics travel by beacon: a browser without one drops them.
    if (!beaconAvailable()) return;
    const body = JSON.stringify({
      type: 'custom',
      name,
      value,
      ...(metadata !== undefined ? { metadata } : {}),
      url: window.location.href,
      timestamp: Date.now(),
    });
    sendReport(apiUrl('/api/analytics/performance'), body);
  } catch (error) {
    console.error('Failed to track custom metric:', error);
  }
}

export function trackResourcePerformance(): void {
  try {
    if (typeof performance === 'undefined' || typeof performance.getEntriesByType !== 'function') return;
    const entries = (performance.getEntriesByType('resource') as PerformanceResourceTiming[])
      .slice()
      .sort((a, b) => b.duration - a.duration)
      .slice(0, 5);
    for (const entry of entries) {
      if (entry.duration > 500) {
        trackCustomMetric('resource_load', entry.duration, { name: entry.name, type: entry.initiatorType });
      }
    }
  } catch (error) {
    console.error('Failed to track resource performance:', error);
  }
}

export function getPerformanceSummary(): Record<string, { value: number; rating: Rating }> {
  const summary: Record<string, { value: number; rating: Rating }> = {};
  for (const metric of collected) summary[metric.name] = { value: metric.value, rating: metric.rating };
  return summary;
}

export function isPerformanceAcceptable(): boolean {
  return !collected.some((metric) => metric.rating === 'poor');
}
