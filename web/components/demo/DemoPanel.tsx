'use client';

import { useEffect, useRef, useState, type Dispatch, type ReactNode } from 'react';
import { AlertTriangle, CheckCircle2, FileCheck, Info, Pause, Play, RotateCcw, Terminal, type LucideIcon } from 'lucide-react';
import { cn } from '@/lib/utils';
import { Button } from '@/components/ui/button';
import { DEMO_FIGURES, DEMO_LEDGER, isScrolledAway, timeLabel } from './script';
import { isDone, type DemoAction, type DemoState } from './demo-state';

const TEXT_COLOUR: Record<string, string> = {
  info: 'text-white/60',
  success: 'text-signal-400',
  pass: 'text-accent font-bold',
  warn: 'text-amber-400',
  error: 'text-crimson-400',
};

function useDelayedFlag(condition: boolean, delayMs: number): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!condition) {
      setShown(false);
      return;
    }
    const timer = setTimeout(() => setShown(true), delayMs);
    return () => clearTimeout(timer);
  }, [condition, delayMs]);
  return shown;
}

/** The head bar of a demo pane: its icon and name, with the pane's controls on the right. */
function PaneHead({ icon: Icon, label, children }: { icon: LucideIcon; label: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between px-4 py-2.5 border-b border-white/[0.08]">
      <span className="flex items-center gap-2 text-xs font-mono text-white/60">
        <Icon size={14} aria-hidden="true" />
        {label}
      </span>
      {children}
    </div>
  );
}

function LogPane({ state, dispatch }: { state: DemoState; dispatch: Dispatch<DemoAction> }) {
  const paneRef = useRef<HTMLDivElement>(null);
  const done = isDone(state);
  const hint = useDelayedFlag(state.started && state.selectedId === null && state.log.length > 2, 1000);

  useEffect(() => {
    const pane = paneRef.current;
    if (pane && !state.scrolledAway) pane.scrollTop = pane.scrollHeight;
  }, [state.log.length, state.scrolledAway, state.started]);

  return (
    <div className="relative flex flex-col flex-1 min-h-[300px] md:min-h-0 border-b md:border-b-0 md:border-r border-white/[0.08]">
      <PaneHead icon={Terminal} label="engine_output.log">
        <div className="flex items-center gap-1">
          <button
            type="button"
            className="flex items-center gap-1.5 px-2 py-1 text-xs font-mono text-white/60 hover:text-white disabled:opacity-40"
            disabled={done}
            onClick={() => dispatch({ type: 'toggle' })}
          >
            {state.running ? <Pause size={12} aria-hidden="true" /> : <Play size={12} aria-hidden="true" />}
            {state.running ? 'Pause' : 'Resume'}
          </button>
          <button
            type="button"
            title="Reset Simulation"
            aria-label="Reset Simulation"
            className="p-1 text-white/60 hover:text-white"
            onClick={() => dispatch({ type: 'reset' })}
          >
            <RotateCcw size={14} className={cn(state.running && 'animate-[spin_3s_linear_infinite_reverse]')} aria-hidden="true" />
          </button>
        </div>
      </PaneHead>
      {!state.started ? (
        <div className="flex-1 flex flex-col items-center justify-center gap-3 p-8 text-center">
          <span className="w-12 h-12 flex items-center justify-center rounded-lg bg-accent/10 border border-accent/20">
            <Play size={20} className="text-accent" aria-hidden="true" />
          </span>
          <p className="text-white font-semibold">Ready to Run</p>
          <p className="text-sm text-white/50">Click below to start the reconciliation simulation.</p>
          <Button onClick={() => dispatch({ type: 'start' })}>Start Audit Simulation</Button>
        </div>
      ) : (
        <div
          ref={paneRef}
          data-testid="demo-log"
          className="flex-1 overflow-y-auto p-4 font-mono text-xs space-y-1"
          onScroll={(event) => {
            const pane = event.currentTarget;
            dispatch({ type: 'scrolled', away: isScrolledAway(pane.scrollTop, pane.clientHeight, pane.scrollHeight) });
          }}
        >
          {state.log.map((entry, index) => {
            const selected = entry.id === state.selectedId;
            const content = (
              <>
                <span className="w-16 flex-shrink-0 text-right text-white/25">{timeLabel(index)}</span>
                <span className={cn('flex-1', TEXT_COLOUR[entry.type] ?? 'text-white')}>{entry.text}</span>
                {entry.details && <Info size={12} className="text-white/40 mt-0.5" aria-hidden="true" />}
              </>
            );
            const lineClasses = 'flex w-full gap-3 px-2 py-0.5 rounded whitespace-pre-wrap text-left';
            // A line with details is a real button, so Enter and Space open it as a click does.
            return entry.details ? (
              <button
                type="button"
                key={entry.id}
                data-testid="demo-line"
                data-line-id={entry.id}
                aria-pressed={selected}
                onClick={() => dispatch({ type: 'select', id: entry.id })}
                className={cn(lineClasses, 'cursor-pointer hover:bg-white/[0.04]', selected && 'bg-accent/10')}
              >
                {content}
              </button>
            ) : (
              <div key={entry.id} data-testid="demo-line" data-line-id={entry.id} className={lineClasses}>
                {content}
              </div>
            );
          })}
          {state.running && (
            <div className="flex gap-3 px-2 py-0.5">
              <span className="w-16 flex-shrink-0 text-right text-white/25">...</span>
              <span className="w-2 h-4 bg-accent animate-pulse" aria-hidden="true" />
            </div>
          )}
        </div>
      )}
      {hint && (
        <span className="absolute bottom-3 right-4 text-[10px] font-mono text-white/40 animate-fade-in" data-testid="demo-hint">
          Click any log to inspect
        </span>
      )}
    </div>
  );
}

function SummaryTile({ label, value, colour, running, wide }: { label: string; value: string | null; colour: string; running: boolean; wide?: boolean }) {
  return (
    <div
      className={cn(
        'px-3 py-2.5 border border-white/[0.08] bg-black/30 transition-transform',
        wide && 'col-span-2',
        running && value !== null && 'scale-105',
      )}
      data-testid={`demo-tile-${label}`}
    >
      <p className={cn('text-xl font-mono font-semibold', colour)}>{value ?? '...'}</p>
      <p className="text-[10px] font-mono uppercase tracking-wider text-white/40">{label}</p>
    </div>
  );
}

function ResultsColumn({ state, dispatch }: { state: DemoState; dispatch: Dispatch<DemoAction> }) {
  const done = isDone(state);
  const selected = state.log.find((entry) => entry.id === state.selectedId);
  if (selected?.details) {
    const { icon: Icon, title, description, tech_note } = selected.details;
    return (
      <div className="flex flex-col md:w-[400px] flex-shrink-0" data-testid="demo-details">
        <PaneHead icon={Info} label="Step Analysis">
          <button type="button" className="text-xs font-mono text-white/60 hover:text-white" onClick={() => dispatch({ type: 'close' })}>
            Close
          </button>
        </PaneHead>
        <div className="p-5 space-y-4">
          <span className="w-10 h-10 flex items-center justify-center rounded-lg bg-accent/10 border border-accent/20">
            <Icon size={18} className="text-accent" aria-hidden="true" />
          </span>
          <h3 className="text-white font-semibold">{title}</h3>
          <p className="text-sm text-white/60">{description}</p>
          <p className="p-3 rounded-lg font-mono text-xs text-accent bg-accent/5 border border-accent/20">{tech_note}</p>
        </div>
      </div>
    );
  }
  return (
    <div className="flex flex-col md:w-[400px] flex-shrink-0 overflow-y-auto" data-testid="demo-summary">
      <PaneHead icon={FileCheck} label="Results Summary">
        {state.running ? (
          <span className="flex items-center gap-1.5 text-xs font-mono text-signal-400">
            <span className="relative flex w-2 h-2">
              <span className="absolute inline-flex w-full h-full rounded-full bg-signal-400 opacity-75 animate-ping" />
              <span className="relative inline-flex w-2 h-2 rounded-full bg-signal-500" />
            </span>
            Live Processing
          </span>
        ) : (
          <span className="text-xs font-mono text-white/30">Idle</span>
        )}
      </PaneHead>
      <div className="p-4 space-y-3">
        <div className="grid grid-cols-2 gap-3">
          <SummaryTile label="Matches" value={done ? DEMO_FIGURES.matches : null} colour="text-signal-400" running={state.running} />
          <SummaryTile label="Flagged" value={done ? DEMO_FIGURES.flagged : null} colour="text-amber-400" running={state.running} />
          <SummaryTile label="Match Rate" value={done ? DEMO_FIGURES.matchRate : null} colour="text-accent" running={state.running} wide />
        </div>
        <div>
          <p className="text-[10px] font-mono uppercase tracking-wider text-white/40 mb-2">Ledger Entries</p>
          <ul className="space-y-1">
            {DEMO_LEDGER.map((row) => (
              <li key={row.pdf} className="group relative flex items-start gap-2 px-2 py-1 rounded hover:bg-white/[0.03]">
                {row.status === 'matched' ? (
                  <CheckCircle2 size={14} className="text-signal-400 mt-0.5 flex-shrink-0" aria-hidden="true" />
                ) : (
                  <AlertTriangle size={14} className="text-amber-400 mt-0.5 flex-shrink-0" aria-hidden="true" />
                )}
                <div className="flex-1 min-w-0">
                  <div className="flex justify-between gap-2">
                    <span className="text-xs font-bold text-white truncate">{row.pdf}</span>
                    <span className="text-xs font-mono text-white/60 flex-shrink-0">{row.amount}</span>
                  </div>
                  <p className="text-[11px] text-white/40 truncate">{row.ledger}</p>
                </div>
                <div
                  role="tooltip"
                  className="pointer-events-none absolute bottom-full left-0 right-0 mb-1 p-2 rounded-lg bg-[#111] border border-white/[0.1] text-[11px] text-white/70 opacity-0 group-hover:opacity-100 transition-opacity z-10"
                >
                  <span className="block text-accent font-mono mb-0.5">Why this?</span>
                  {row.reason}
                </div>
              </li>
            ))}
          </ul>
        </div>
        {done && (
          <div className="p-4 rounded-lg border border-signal-500/20 bg-signal-500/[0.06] space-y-2" data-testid="demo-success">
            <p className="flex items-center gap-2 text-sm font-semibold text-signal-400">
              <CheckCircle2 size={16} aria-hidden="true" />
              Reconciliation Successful
            </p>
            <p className="text-xs text-white/60">Audit complete. 100% of data processed securely on-device.</p>
            <div className="flex justify-between text-[11px] font-mono">
              <span className="text-white/40">SHA: a7f3c9b2e1d8f456...</span>
              <span className="text-signal-400">Verified</span>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

export function DemoPanel({ state, dispatch }: { state: DemoState; dispatch: Dispatch<DemoAction> }) {
  return (
    <div className="flex flex-col md:flex-row md:h-[600px] rounded-xl border border-white/[0.08] bg-[#080808] overflow-hidden">
      <LogPane state={state} dispatch={dispatch} />
      <ResultsColumn state={state} dispatch={dispatch} />
    </div>
  );
}
