import { cn } from '@/lib/utils';

const TILES = [
  { label: 'Matched', value: '119', color: 'text-[#34d399]' },
  { label: 'Flagged', value: '12', color: 'text-[#fbbf24]' },
  { label: 'Confidence', value: '93.7%', color: 'text-accent' },
];

export function MatchStatsBar({ className }: { className?: string }) {
  return (
    <div className={cn('grid grid-cols-3 gap-2', className)}>
      {TILES.map((tile) => (
        <div key={tile.label} className="rounded-lg border border-white/[0.08] bg-white/[0.02] px-3 py-2 text-center">
          <div className={cn('font-mono text-lg font-semibold', tile.color)}>{tile.value}</div>
          <div className="text-[10px] uppercase tracking-wider text-white/40">{tile.label}</div>
        </div>
      ))}
    </div>
  );
}
