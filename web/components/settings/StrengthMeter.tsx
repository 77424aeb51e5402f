import { cn } from '@/lib/utils';
import type { Strength } from '@/lib/login';

const LOOK: Record<Strength, { bars: [string, string, string]; label: string; colour: string }> = {
  weak: { bars: ['bg-crimson-500', 'bg-white/10', 'bg-white/10'], label: 'Weak password', colour: 'text-crimson-400' },
  medium: { bars: ['bg-amber-500', 'bg-amber-500', 'bg-white/10'], label: 'Medium strength', colour: 'text-amber-400' },
  strong: {
    bars: ['bg-signal-500', 'bg-signal-500', 'bg-signal-500'],
    label: 'Strong password',
    colour: 'text-signal-400',
  },
};

/** Three bars and a label for a password's strength; shared by the sign-in and security pages. */
export function StrengthMeter({ strength }: { strength: Strength }) {
  const { bars, label, colour } = LOOK[strength];
  return (
    <div className="mt-2 space-y-1.5" data-testid="strength-meter" data-strength={strength}>
      <div className="flex gap-1.5">
        {bars.map((bar, index) => (
          <span key={index} data-testid="strength-bar" className={cn('h-1 flex-1 rounded-full', bar)} />
        ))}
      </div>
      <p className={cn('text-xs', colour)}>{label}</p>
    </div>
  );
}
