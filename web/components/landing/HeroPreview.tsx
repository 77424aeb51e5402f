import { cn } from '@/lib/utils';
import { EngineLogStream } from './EngineLogStream';
import { MatchStatsBar } from './MatchStatsBar';

export function HeroPreview({ className }: { className?: string }) {
  return (
    <div className={cn('relative', className)}>
      <div
        aria-hidden="true"
        className="pointer-events-none absolute left-1/2 top-1/2 -translate-x-1/2 -translate-y-1/2 w-[500px] h-[400px] rounded-full bg-accent/20 blur-[100px]"
      />
      <div
        aria-hidden="true"
        className="pointer-events-none absolute right-0 bottom-0 w-[250px] h-[200px] rounded-full bg-signal-500/15 blur-[80px]"
      />
      <div className="relative rounded-xl border border-white/[0.1] bg-[#0a0a0a]/90 p-4 space-y-4 overflow-hidden">
        <div
          aria-hidden="true"
          className="absolute top-0 left-0 right-0 h-px bg-gradient-to-r from-transparent via-accent/60 to-transparent"
        />
        <EngineLogStream />
        <MatchStatsBar />
      </div>
    </div>
  );
}
