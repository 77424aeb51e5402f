'use client';

import { useEffect, useRef, useState } from 'react';
import { cn } from '@/lib/utils';
import { PassIndicator } from './PassIndicator';
import { HERO_SCRIPT, MAX_LINES, REPLAY_WAIT_MS, TICK_MS, type HeroLogLine, type HeroPass } from './hero-script';

const LEVEL_CLASSES: Record<string, string> = {
  info: 'text-white/60',
  success: 'text-[#34d399]',
  pass: 'text-[#60a5fa] font-medium',
  warn: 'text-[#fbbf24]',
  error: 'text-[#f87171]',
};

/** Replays the hero script: one line a tick, a pause when complete, then again from the top. */
export function EngineLogStream({ className }: { className?: string }) {
  const [lines, setLines] = useState<HeroLogLine[]>([]);
  const [activePass, setActivePass] = useState<HeroPass | null>(null);
  const logRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let position = 0;
    let wait: ReturnType<typeof setTimeout> | null = null;
    const tick = setInterval(() => {
      if (wait !== null) return;
      if (position < HERO_SCRIPT.length) {
        const line = HERO_SCRIPT[position];
        position += 1;
        setLines((previous) => [...previous, line].slice(-MAX_LINES));
        if (line.level === 'pass' && line.pass) setActivePass(line.pass);
        return;
      }
      wait = setTimeout(() => {
        wait = null;
        position = 0;
        setLines([]);
        setActivePass(null);
      }, REPLAY_WAIT_MS);
    }, TICK_MS);
    return () => {
      clearInterval(tick);
      if (wait !== null) clearTimeout(wait);
    };
  }, []);

  useEffect(() => {
    const log = logRef.current;
    if (log) log.scrollTop = log.scrollHeight;
  }, [lines]);

  return (
    <div className={cn('space-y-3', className)}>
      <PassIndicator activePass={activePass} />
      <div className="terminal rounded-lg">
        <div className="terminal-header">
          <span className="flex items-center gap-2 text-[10px] uppercase font-mono">
            <span className="w-2 h-2 bg-signal-500" aria-hidden="true" />
            morv-match.stream
          </span>
        </div>
        <div
          ref={logRef}
          data-testid="hero-log"
          className="p-3 font-mono text-[11px] min-h-[180px] max-h-[200px] overflow-y-auto"
        >
          {lines.map((line, index) => (
            <div key={index} data-level={line.level} className={cn('whitespace-pre', LEVEL_CLASSES[line.level])}>
              {line.message}
            </div>
          ))}
          {lines.length < MAX_LINES && (
            <span
              data-testid="hero-cursor"
              aria-hidden="true"
              className="inline-block w-2 h-4 bg-white/60 animate-pulse align-middle"
            />
          )}
        </div>
      </div>
    </div>
  );
}
