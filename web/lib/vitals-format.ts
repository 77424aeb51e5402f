// How the diagnostics page writes measurements. A figure that is not a finite number (an answer
// with null, a string or NaN in it) shows as a dash instead of "NaNms".
import type { Rating } from './telemetry';

export const NOT_A_FIGURE = '—';

const TIMED = new Set(['FCP', 'LCP', 'TTFB', 'INP']);

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** A "Current Session" tile: CLS to three decimals, the timed metrics in whole ms, others plain. */
export function formatSessionValue(name: string, value: unknown): string {
  if (!finite(value)) return NOT_A_FIGURE;
  if (name === 'CLS') return value.toFixed(3);
  if (TIMED.has(name)) return `${Math.round(value)}ms`;
  return String(value);
}

/** A history tile: CLS to three decimals, every other name in whole ms. */
export function formatAggregateValue(name: string, value: unknown): string {
  if (!finite(value)) return NOT_A_FIGURE;
  if (name === 'CLS') return value.toFixed(3);
  return `${Math.round(value)}ms`;
}

export function countRated(metrics: ReadonlyArray<{ metric_rating?: unknown }>, rating: Rating): number {
  return metrics.reduce((count, metric) => (metric.metric_rating === rating ? count + 1 : count), 0);
}
