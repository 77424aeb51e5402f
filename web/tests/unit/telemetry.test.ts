import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Telemetry = typeof import('@/lib/telemetry');
type Alerts = typeof import('@/lib/performance-alerts');

let beacons: Array<{ url: string; body: unknown }>;

async function load(): Promise<{ telemetry: Telemetry; alerts: Alerts }> {
  vi.resetModules();
  const telemetry = await import('@/lib/telemetry');
  const alerts = await import('@/lib/performance-alerts');
  return { telemetry, alerts };
}

beforeEach(() => {
  beacons = [];
  Object.defineProperty(navigator, 'sendBeacon', {
    configurable: true,
    writable: true,
    value: vi.fn((url: string, body: string) => {
      beacons.push({ url, body: JSON.parse(body) });
      return true;
    }),
  });
});

afterEach(() => {
  vi.useRealTimers();
});

const customBeacons = (name: string) =>
  beacons.filter((b) => b.url === '/api/analytics/performance' && (b.body as { name: string }).name === name);

describe('rating', () => {
  it.each([
    ['CLS', 0.1, 'good'],
    ['CLS', 0.11, 'needs-improvement'],
    ['CLS', 0.25, 'needs-improvement'],
    ['CLS', 0.26, 'poor'],
    ['FCP', 1800, 'good'],
    ['FCP', 3000, 'needs-improvement'],
    ['FCP', 3001, 'poor'],
    ['LCP', 2500, 'good'],
    ['LCP', 2501, 'needs-improvement'],
    ['LCP', 4001, 'poor'],
    ['TTFB', 800, 'good'],
    ['TTFB', 1800, 'needs-improvement'],
    ['TTFB', 1801, 'poor'],
    ['INP', 200, 'good'],
    ['INP', 500, 'needs-improvement'],
    ['INP', 501, 'poor'],
  ])('%s %d is %s', async (name, value, rating) => {
    const { telemetry } = await load();
    expect(telemetry.rateMetric(name, value)).toBe(rating);
  });
});

describe('alerts from metrics', () => {
  it.each([
    ['LCP', 2500, []],
    ['LCP', 2501, ['warning']],
    ['LCP', 4001, ['critical', 'warning']],
    ['CLS', 0.25, ['warning']],
    ['TTFB', 1801, ['critical', 'warning']],
    ['INP', 200, []],
  ])('%s %d raises %j', async (name, value, severities) => {
    const { alerts } = await load();
    alerts.checkMetric(name, value);
    const raised = alerts.getAlerts();
    expect(raised.map((a) => a.severity)).toEqual(severities);
    for (const alert of raised) {
      expect(alert.type).toBe('performance');
      expect(alert.message).toBe(`${name} exceeded ${alert.severity} threshold`);
      expect(alert.id).toMatch(/^perf-\d+-/);
      expect(alert.metadata).toMatchObject({ metric: name, value });
    }
    expect(customBeacons('performance_alert').map((b) => b.body)).toEqual(
      severities.map((severity) =>
        expect.objectContaining({ type: 'custom', value: 1, metadata: { metric: name, severity } }),
      ),
    );
  });

  it('keeps the latest 50 alerts and tells subscribers in order', async () => {
    const { alerts } = await load();
    const seen: string[] = [];
    const stopA = alerts.subscribeToAlerts((a) => seen.push(`a:${a.metadata.value}`));
    alerts.subscribeToAlerts((a) => seen.push(`b:${a.metadata.value}`));
    for (let i = 1; i <= 51; i += 1) alerts.checkMetric('INP', 200 + i);
    const kept = alerts.getAlerts();
    expect(kept).toHaveLength(50);
    expect(kept[0].metadata.value).toBe(202);
    expect(seen.slice(0, 2)).toEqual(['a:201', 'b:201']);
    stopA();
    stopA();
    alerts.checkMetric('INP', 999);
    expect(seen.slice(-2)).toEqual(['b:999', 'b:999']);
    expect(seen.filter((s) => s === 'a:999')).toHaveLength(0);
    alerts.clearAlerts();
    expect(alerts.getAlerts()).toEqual([]);
  });

  it('counts errors towards the error-rate alert until a quiet minute', async () => {
    vi.useFakeTimers();
    const { alerts } = await load();
    const err = new Error('boom');
    for (let i = 0; i < 4; i += 1) {
      alerts.trackError(err);
      vi.advanceTimersByTime(59_000);
    }
    expect(alerts.getAlerts()).toHaveLength(0);
    alerts.trackError(err, { page: 'x' });
    expect(alerts.getAlerts().map((a) => a.message)).toEqual(['High error rate detected: 5 errors in the last minute']);
    expect(alerts.getAlerts()[0]).toMatchObject({
      type: 'error',
      severity: 'critical',
      metadata: { errorCount: 5, latestError: 'boom', page: 'x' },
    });
    alerts.trackError(err, { errorCount: 'overridden' });
    expect(alerts.getAlerts()[1].message).toBe('High error rate detected: 6 errors in the last minute');
    expect(alerts.getAlerts()[1].metadata.errorCount).toBe('overridden');
    vi.advanceTimersByTime(60_000);
    alerts.trackError(err);
    expect(alerts.getAlerts()).toHaveLength(2);
  });

  it('reports slow resources and high heap use', async () => {
    const { alerts } = await load();
    vi.spyOn(performance, 'getEntriesByType').mockReturnValue([
      { name: 'http://x/a.js', duration: 3000, initiatorType: 'script' },
      { name: 'http://x/b.js', duration: 3200.6, initiatorType: 'script' },
    ] as unknown as PerformanceEntryList);
    alerts.monitorResources();
    expect(alerts.getAlerts().map((a) => [a.message, a.metadata])).toEqual([
      ['Slow resource detected: http://x/b.js', { url: 'http://x/b.js', duration: 3201, type: 'script' }],
    ]);
    Object.defineProperty(performance, 'memory', {
      configurable: true,
      value: { usedJSHeapSize: 95 * 1_048_576, jsHeapSizeLimit: 100 * 1_048_576 },
    });
    alerts.monitorMemory();
    expect(alerts.getAlerts().at(-1)).toMatchObject({
      message: 'High memory usage detected: 95%',
      metadata: { usedMB: 95, limitMB: 100 },
    });
    delete (performance as unknown as Record<string, unknown>).memory;
  });
});

describe('beacons', () => {
  it('sends each rated metric and keeps the page summary', async () => {
    const { telemetry } = await load();
    telemetry.recordMetric({ name: 'CLS', value: 0.3, id: 'v1' });
    telemetry.recordMetric({ name: 'CLS', value: 0.05, id: 'v2' });
    expect(beacons.filter((b) => b.url === '/api/analytics/vitals').map((b) => b.body)).toEqual([
      expect.objectContaining({ name: 'CLS', value: 0.3, rating: 'poor', id: 'v1', url: window.location.href }),
      expect.objectContaining({ name: 'CLS', value: 0.05, rating: 'good', id: 'v2' }),
    ]);
    expect(telemetry.getPerformanceSummary()).toEqual({ CLS: { value: 0.05, rating: 'good' } });
    expect(telemetry.isPerformanceAcceptable()).toBe(false);
  });

  it('falls back to a keep-alive fetch for vitals and drops custom metrics without beacons', async () => {
    const { telemetry } = await load();
    Object.defineProperty(navigator, 'sendBeacon', { configurable: true, value: undefined });
    const fetchMock = vi.fn().mockResolvedValue(new Response(''));
    vi.stubGlobal('fetch', fetchMock);
    telemetry.recordMetric({ name: 'TTFB', value: 100, id: 't1' });
    telemetry.trackCustomMetric('anything', 1, { a: 1 });
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/api/analytics/vitals');
    expect(init).toMatchObject({ method: 'POST', keepalive: true, headers: { 'Content-Type': 'application/json' } });
    expect(JSON.parse(init.body)).toMatchObject({ name: 'TTFB', rating: 'good', id: 't1' });
    vi.unstubAllGlobals();
  });

  const throwsLikeTheAppScheme = () => {
    throw new TypeError('Beacons can only be sent over HTTP(S)');
  };
  it.each([
    ['throws', throwsLikeTheAppScheme],
    ['answers false', () => false],
  ])('a beacon that %s falls back to the keep-alive fetch, with no error line', async (_, beacon) => {
    const { telemetry } = await load();
    Object.defineProperty(navigator, 'sendBeacon', { configurable: true, value: vi.fn(beacon) });
    const fetchMock = vi.fn().mockResolvedValue(new Response(''));
    vi.stubGlobal('fetch', fetchMock);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    telemetry.recordMetric({ name: 'FCP', value: 900, id: 'f1' });
    telemetry.trackCustomMetric('resource_load', 700, { name: 'r', type: 'img' });
    await Promise.resolve();
    expect(fetchMock.mock.calls.map(([url]) => url)).toEqual(['/api/analytics/vitals', '/api/analytics/performance']);
    for (const [, init] of fetchMock.mock.calls) {
      expect(init).toMatchObject({ method: 'POST', keepalive: true, headers: { 'Content-Type': 'application/json' } });
    }
    expect(JSON.parse(fetchMock.mock.calls[0][1].body)).toMatchObject({ name: 'FCP', id: 'f1', rating: 'good' });
    expect(JSON.parse(fetchMock.mock.calls[1][1].body)).toMatchObject({ type: 'custom', name: 'resource_load', value: 700 });
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
    vi.unstubAllGlobals();
  });

  it.each([
    ['rejects', () => vi.fn().mockRejectedValue(new TypeError('Load failed'))],
    ['throws', () => vi.fn(throwsLikeTheAppScheme)],
  ])('a fallback fetch that %s leaves one quiet line per report and no error', async (_, makeFetch) => {
    const { telemetry } = await load();
    Object.defineProperty(navigator, 'sendBeacon', { configurable: true, value: vi.fn(throwsLikeTheAppScheme) });
    vi.stubGlobal('fetch', makeFetch());
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const quiet = vi.spyOn(console, 'debug').mockImplementation(() => {});
    expect(() => {
      telemetry.recordMetric({ name: 'TTFB', value: 100, id: 't2' });
      telemetry.trackCustomMetric('react_error', 1);
    }).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(quiet).toHaveBeenCalledTimes(2);
    expect(quiet.mock.calls.map((call) => call[1])).toEqual(['/api/analytics/vitals', '/api/analytics/performance']);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
    quiet.mockRestore();
    vi.unstubAllGlobals();
  });

  it('omits absent metadata from a custom metric', async () => {
    const { telemetry } = await load();
    telemetry.trackCustomMetric('plain', 2);
    expect(Object.keys(beacons[0].body as object)).toEqual(['type', 'name', 'value', 'url', 'timestamp']);
  });

  it('reports only the slow ones among the five slowest resources', async () => {
    const { telemetry } = await load();
    const durations = [400, 900, 450, 800, 600, 700, 520];
    vi.spyOn(performance, 'getEntriesByType').mockReturnValue(
      durations.map((duration, i) => ({ name: `r${i}`, duration, initiatorType: 'img' })) as unknown as PerformanceEntryList,
    );
    telemetry.trackResourcePerformance();
    expect(customBeacons('resource_load').map((b) => (b.body as { value: number }).value)).toEqual([900, 800, 700, 600, 520]);
    durations.splice(0, durations.length, 400, 450, 480, 490, 510, 900, 300);
    beacons.length = 0;
    vi.mocked(performance.getEntriesByType).mockReturnValue(
      durations.map((duration, i) => ({ name: `r${i}`, duration, initiatorType: 'img' })) as unknown as PerformanceEntryList,
    );
    telemetry.trackResourcePerformance();
    expect(customBeacons('resource_load').map((b) => (b.body as { metadata: unknown }).metadata)).toEqual([
      { name: 'r5', type: 'img' },
      { name: 'r4', type: 'img' },
    ]);
  });
});

describe('alert module life', () => {
  it('is loaded by the first metric, whose alert check follows the beacon', async () => {
    const { telemetry } = await load();
    telemetry.recordMetric({ name: 'LCP', value: 4001, id: 'l1' });
    expect(beacons.map((b) => b.url)).toEqual(['/api/analytics/vitals']);
    await vi.waitFor(() => expect(customBeacons('performance_alert')).toHaveLength(2));
    expect(customBeacons('performance_alert').map((b) => (b.body as { metadata: { severity: string } }).metadata.severity)).toEqual([
      'critical',
      'warning',
    ]);
  });

  it('checks resources every 30 s, memory every 60 s, and both 5 s after the load event', async () => {
    vi.useFakeTimers();
    const entries = vi.spyOn(performance, 'getEntriesByType').mockReturnValue([
      { name: 'http://x/slow.js', duration: 4000, initiatorType: 'script' },
    ] as unknown as PerformanceEntryList);
    const { alerts } = await load();
    entries.mockClear();
    vi.advanceTimersByTime(29_999);
    expect(alerts.getAlerts()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(alerts.getAlerts()).toHaveLength(1);
    vi.advanceTimersByTime(30_000);
    expect(alerts.getAlerts()).toHaveLength(2);
    window.dispatchEvent(new Event('load'));
    vi.advanceTimersByTime(4_999);
    expect(alerts.getAlerts()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(alerts.getAlerts()).toHaveLength(3);
  });
});
