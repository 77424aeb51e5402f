'use client';

import { useState } from 'react';
import { Activity, Clock, FileCheck, Filter, Server, Shield, Terminal, type LucideIcon } from 'lucide-react';
import { CountedPanel } from '@/components/workspace/CountedPanel';
import { ACTIVITY_TABS, filterActivity, type ActivityType } from '@/lib/activity';
import { cn } from '@/lib/utils';

const TYPE_ICON: Record<ActivityType, LucideIcon> = {
  system: Server,
  audit: FileCheck,
  security: Shield,
  data_room: Terminal,
};

const SEVERITY_TONE: Record<string, string> = {
  success: 'text-signal-500 bg-signal-500/10 border-signal-500/20',
  warning: 'text-amber-500 bg-amber-500/10 border-amber-500/20',
  critical: 'text-crimson-500 bg-crimson-500/10 border-crimson-500/20',
};
const NEUTRAL_TONE = 'text-white/50 bg-white/[0.04] border-white/[0.08]';

export default function ActivityPage() {
  const [tab, setTab] = useState<ActivityType | null>(null);
  const events = filterActivity(tab);

  return (
    <div className="flex flex-col gap-6">
      <div className="flex items-start justify-between gap-4">
        <div className="flex items-center gap-3">
          <Activity className="w-5 h-5 text-accent" aria-hidden="true" />
          <div>
            <h1 className="text-xl font-semibold text-white">Activity Log</h1>
            <p className="text-sm text-white/50">System events and audit trail</p>
          </div>
        </div>
        <span className="flex items-center gap-1.5 text-xs text-white/40">
          <Clock className="w-3.5 h-3.5" aria-hidden="true" />
          Last 30 days
        </span>
      </div>

      <div className="tabs-list self-start" role="tablist">
        {ACTIVITY_TABS.map((entry) => (
          <button
            key={entry.label}
            type="button"
            role="tab"
            aria-selected={tab === entry.type}
            data-state={tab === entry.type ? 'active' : 'inactive'}
            onClick={() => setTab(entry.type)}
            className="tab-trigger"
          >
            {entry.label}
          </button>
        ))}
      </div>

      <CountedPanel title="Event Feed" count={`${events.length} events`} testId="event-feed">
        {events.length === 0 ? (
          <p className="p-8 flex flex-col items-center gap-2 text-sm text-white/40">
            <Filter className="w-5 h-5" aria-hidden="true" />
            No events match this filter
          </p>
        ) : (
          <ul>
            {events.map((event) => {
              const Icon = TYPE_ICON[event.type];
              const tone = SEVERITY_TONE[event.severity] ?? NEUTRAL_TONE;
              return (
                <li key={event.id} data-event={event.id} className="flex gap-3 px-4 py-3 border-t border-white/[0.04] first:border-t-0">
                  <span className={cn('w-7 h-7 shrink-0 flex items-center justify-center border', tone)}>
                    <Icon className="w-3.5 h-3.5" aria-hidden="true" />
                  </span>
                  <div className="flex-1 min-w-0">
                    <div className="flex items-center gap-2">
                      <span className="text-sm text-white">{event.title}</span>
                      <span className={cn('px-1.5 text-[9px] uppercase tracking-wider border', tone)}>{event.severity}</span>
                    </div>
                    <p className="text-xs text-white/50">{event.description}</p>
                  </div>
                  <span className="shrink-0 text-[11px] text-white/30">{event.timestamp}</span>
                </li>
              );
            })}
          </ul>
        )}
      </CountedPanel>
    </div>
  );
}
