'use client';

import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { Activity, AlertTriangle, CheckCircle2, Minus, RefreshCw, TrendingDown, TrendingUp } from 'lucide-react';
import { apiUrl } from '@/lib/config';
import { isRecord } from '@/lib/api-json';
import { getPerformanceSummary, isPerformanceAcceptable } from '@/lib/telemetry';
import { countRated, formatAggregateValue, formatSessionValue } from '@/lib/vitals-format';
import { cn } from '@/lib/utils';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '@/components/ui/card';

interface StoredMeasurement {
  metric_rating?: unknown;
}
type Aggregates = Record<string, Record<string, unknown>>;

export const VITALS_HISTORY_PATH = '/api/analytics/vitals?days=7&limit=1000';

/** The history answer's lists, or null when the answer is not a history at all. */
export function readHistory(body: unknown): { metrics: StoredMeasurement[]; aggregates: Aggregates } | null {
  if (!isRecord(body)) return null;
  const metrics = body.metrics ?? [];
  const aggregates = body.aggregates ?? {};
  if (!Array.isArray(metrics) || !isRecord(aggregates)) return null;
  const safeAggregates: Aggregates = {};
  for (const [name, value] of Object.entries(aggregates)) safeAggregates[name] = isRecord(value) ? value : {};
  return { metrics: metrics.map((item) => (isRecord(item) ? item : {})), aggregates: safeAggregates };
}

const RATING_BADGE: Record<string, string> = {
  good: 'text-signal-400 bg-signal-500/10 border-signal-500/20',
  poor: 'text-crimson-400 bg-crimson-500/10 border-crimson-500/20',
};

const ABOUT: ReadonlyArray<[string, string]> = [
  ['CLS (Cumulative Layout Shift):', 'Measures visual stability. Good: < 0.1'],
  ['FCP (First Contentful Paint):', 'Time until first content appears. Good: < 1.8s'],
  ['LCP (Largest Contentful Paint):', 'Loading performance. Good: < 2.5s'],
  ['TTFB (Time to First Byte):', 'Server response time. Good: < 800ms'],
  ['INP (Interaction to Next Paint):', 'Responsiveness to interactions. Good: < 200ms'],
];

function StatTile({ label, value, icon, trend }: { label: string; value: number; icon: ReactNode; trend?: ReactNode }) {
  return (
    <div className="p-4 border border-white/[0.08] bg-black/30" data-testid={`stat-${label}`}>
      <div className="flex items-center justify-between mb-2">
        {icon}
        {trend}
      </div>
      <p className="text-2xl font-mono font-semibold text-white" data-testid="stat-value">
        {value}
      </p>
      <p className="text-[11px] font-mono uppercase tracking-wider text-white/40">{label}</p>
    </div>
  );
}

export function DiagnosticsPage() {
  const [metrics, setMetrics] = useState<StoredMeasurement[]>([]);
  const [aggregates, setAggregates] = useState<Aggregates>({});
  const [loading, setLoading] = useState(true);
  const [updatedAt, setUpdatedAt] = useState(() => new Date());

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const response = await fetch(apiUrl(VITALS_HISTORY_PATH));
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const history = readHistory(await response.json());
      if (!history) throw new Error('The answer is not a vitals history');
      setMetrics(history.metrics);
      setAggregates(history.aggregates);
      setUpdatedAt(new Date());
    } catch (error) {
      console.error('Failed to fetch metrics:', error);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const summary = getPerformanceSummary();
  const acceptable = isPerformanceAcceptable();
  const good = countRated(metrics, 'good');
  const poor = countRated(metrics, 'poor');
  const sessionEntries = Object.entries(summary);
  const aggregateEntries = Object.entries(aggregates);

  return (
    <div className="space-y-6">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h2 className="text-lg font-semibold text-white">System Diagnostics</h2>
          <p className="text-xs font-mono text-white/40">Web Vitals and performance telemetry</p>
        </div>
        <Button variant="ghost" size="sm" onClick={() => void load()} disabled={loading}>
          <RefreshCw size={14} className={cn(loading && 'animate-spin')} aria-hidden="true" />
          Refresh
        </Button>
      </div>

      <Card>
        <CardHeader className="flex-row items-start justify-between space-y-0">
          <div className="space-y-1.5">
            <CardTitle>Overall Performance</CardTitle>
            <CardDescription>Last updated: {updatedAt.toLocaleTimeString()}</CardDescription>
          </div>
          {acceptable ? (
            <Badge variant="success">
              <CheckCircle2 size={12} aria-hidden="true" />
              Good
            </Badge>
          ) : (
            <Badge variant="warning">
              <AlertTriangle size={12} aria-hidden="true" />
              Needs Improvement
            </Badge>
          )}
        </CardHeader>
        <CardContent className="grid grid-cols-1 sm:grid-cols-3 gap-4">
          <StatTile label="Total Measurements" value={metrics.length} icon={<Activity size={16} className="text-accent" aria-hidden="true" />} />
          <StatTile
            label="Good Metrics"
            value={good}
            icon={<CheckCircle2 size={16} className="text-signal-400" aria-hidden="true" />}
            trend={<TrendingUp size={14} className="text-signal-400" aria-hidden="true" />}
          />
          <StatTile
            label="Poor Metrics"
            value={poor}
            icon={<AlertTriangle size={16} className="text-amber-400" aria-hidden="true" />}
            trend={
              poor > 0 ? (
                <TrendingDown size={14} className="text-crimson-400" data-testid="poor-trend-down" aria-hidden="true" />
              ) : (
                <Minus size={14} className="text-white/30" data-testid="poor-trend-flat" aria-hidden="true" />
              )
            }
          />
        </CardContent>
      </Card>

      <Card>
        <CardHeader>
          <CardTitle>Current Session</CardTitle>
          <CardDescription>Performance metrics from this browser session</CardDescription>
        </CardHeader>
        <CardContent>
          {sessionEntries.length === 0 ? (
            <p className="text-sm text-white/40">
              No metrics collected yet. Navigate through the app to generate performance data.
            </p>
          ) : (
            <div className="grid grid-cols-2 sm:grid-cols-3 gap-3">
              {sessionEntries.map(([name, entry]) => (
                <div key={name} className="p-3 border border-white/[0.08] bg-black/30" data-testid="session-tile">
                  <div className="flex items-center justify-between mb-1">
                    <span className="text-xs font-mono text-white/60">{name}</span>
                    <span
                      className={cn(
                        'text-[10px] font-mono px-1.5 py-0.5 border',
                        RATING_BADGE[entry.rating] ?? 'text-amber-400 bg-amber-500/10 border-amber-500/20',
                      )}
                    >
                      {entry.rating}
                    </span>
                  </div>
                  <p className="text-lg font-mono text-white" data-testid="session-value">
                    {formatSessionValue(name, entry.value)}
                  </p>
                </div>
              ))}
            </div>
          )}
        </CardContent>
      </Card>

      <Card>
        <CardHeader>
          <CardTitle>Historical Performance (Last 7 Days)</CardTitle>
          <CardDescription>Aggregated metrics from all users</CardDescription>
        </CardHeader>
        <CardContent>
          {loading ? (
            <p className="text-sm text-white/40">Loading...</p>
          ) : aggregateEntries.length === 0 ? (
            <p className="text-sm text-white/40">No historical data available yet.</p>
          ) : (
            <div className="space-y-3">
              {aggregateEntries.map(([name, aggregate]) => (
                <div key={name} className="p-3 border border-white/[0.08] bg-black/30" data-testid="history-tile">
                  <p className="text-xs font-mono text-white/60 mb-2">{name}</p>
                  <div className="grid grid-cols-4 gap-2">
                    {(['avg', 'p50', 'p75', 'p95'] as const).map((key) => (
                      <div key={key}>
                        <p className="text-[10px] font-mono uppercase text-white/30">{key === 'avg' ? 'Avg' : key}</p>
                        <p className={cn('text-sm font-mono', key === 'p95' ? 'text-amber-400' : 'text-white')}>
                          {formatAggregateValue(name, aggregate[key])}
                        </p>
                      </div>
                    ))}
                  </div>
                </div>
              ))}
            </div>
          )}
        </CardContent>
      </Card>

      <Card>
        <CardHeader>
          <CardTitle>About Core Web Vitals</CardTitle>
        </CardHeader>
        <CardContent className="space-y-2 text-sm text-white/60">
          {ABOUT.map(([term, description]) => (
            <p key={term}>
              <strong className="text-white">{term}</strong> {description}
            </p>
          ))}
        </CardContent>
      </Card>
    </div>
  );
}
