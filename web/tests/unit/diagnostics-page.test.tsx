import { beforeEach, describe, expect, it, vi } from 'vitest';
import { configure, fireEvent, render, screen, waitFor } from '@testing-library/react';

configure({ asyncUtilTimeout: 10000 });
vi.setConfig({ testTimeout: 30000 });

import { recordMetric } from '@/lib/telemetry';
import { DiagnosticsPage, readHistory } from '@/components/settings/DiagnosticsPage';

const HISTORY = {
  metrics: [{ metric_rating: 'good' }, { metric_rating: 'poor' }, { metric_rating: 'needs-improvement' }],
  aggregates: { LCP: { avg: 2100.4, p50: 2000, p75: null, p95: 'x' }, CLS: { avg: 0.05, p50: 0.01, p75: 0.1, p95: 0.3 } },
};

let answer: () => Response;
beforeEach(() => {
  answer = () => new Response(JSON.stringify(HISTORY), { status: 200 });
  vi.stubGlobal('fetch', vi.fn(async () => answer()));
  vi.stubGlobal('navigator', { ...navigator, sendBeacon: () => true });
});

const stat = (label: string) => screen.getByTestId(`stat-${label}`).querySelector('[data-testid="stat-value"]')?.textContent;

describe('diagnostics page', () => {
  it('asks for seven days, counts the ratings and writes figures that are not numbers as a dash', async () => {
    render(<DiagnosticsPage />);
    await waitFor(() => expect(screen.getAllByTestId('history-tile')).toHaveLength(2));
    expect(fetch).toHaveBeenCalledWith('/api/analytics/vitals?days=7&limit=1000');
    expect(stat('Total Measurements')).toBe('3');
    expect(stat('Good Metrics')).toBe('1');
    expect(stat('Poor Metrics')).toBe('1');
    expect(screen.getByTestId('poor-trend-down')).toBeTruthy();
    const [lcp, cls] = screen.getAllByTestId('history-tile').map((tile) => tile.textContent);
    expect(lcp).toBe('LCPAvg2100msp502000msp75—p95—');
    expect(cls).toBe('CLSAvg0.050p500.010p750.100p950.300');
  });

  it('keeps what it showed when a refresh answers the landing page', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<DiagnosticsPage />);
    await waitFor(() => expect(screen.getAllByTestId('history-tile')).toHaveLength(2));
    answer = () => new Response('<!DOCTYPE html><html></html>', { status: 200 });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('Failed to fetch metrics:', expect.anything()));
    await waitFor(() => expect((screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getAllByTestId('history-tile')).toHaveLength(2);
    expect(stat('Total Measurements')).toBe('3');
  });

  it('shows this page load in "Current Session" and the badge follows it, not the history', async () => {
    recordMetric({ name: 'CLS', value: 0.05, id: 'a' });
    recordMetric({ name: 'LCP', value: 2499.6, id: 'b' });
    render(<DiagnosticsPage />);
    await waitFor(() => expect(screen.getAllByTestId('history-tile')).toHaveLength(2));
    expect(screen.getAllByTestId('session-value').map((cell) => cell.textContent)).toEqual(['0.050', '2500ms']);
    expect(screen.getByText('Good')).toBeTruthy();
  });

  it.each([
    [{}, { metrics: [], aggregates: {} }],
    [{ metrics: 'x' }, null],
    [[], null],
    ['text', null],
  ])('reads %j as %j', (body, expected) => expect(readHistory(body)).toEqual(expected));
});
