import { Fragment } from 'react';
import { cn } from '@/lib/utils';
import { PASS_STEPS, type HeroPass } from './hero-script';

export function PassIndicator({ activePass, className }: { activePass: HeroPass | null; className?: string }) {
  const activeIndex = activePass ? PASS_STEPS.findIndex((step) => step.pass === activePass) : -1;
  return (
    <div className={cn('flex items-center gap-1.5', className)} data-testid="pass-indicator">
      {PASS_STEPS.map((step, index) => {
        const state = index === activeIndex ? 'active' : activeIndex > index ? 'completed' : 'pending';
        return (
          <Fragment key={step.pass}>
            {index > 0 && (
              <span
                aria-hidden="true"
                className={cn('h-px w-4 shrink-0', activeIndex >= index ? 'bg-signal-500/60' : 'bg-white/10')}
              />
            )}
            <span
              data-step={step.pass}
              data-state={state}
              className={cn(
                'flex items-center gap-1.5 px-2 py-1 rounded-md border text-[10px] font-mono uppercase tracking-wider transition-colors',
                state === 'active' && 'text-accent border-accent/40 bg-accent/10',
                state === 'completed' && 'text-signal-400 border-signal-500/30 bg-signal-500/10',
                state === 'pending' && 'text-white/70 border-white/10',
              )}
            >
              <span className="font-semibold">{step.number}</span>
              {step.label}
            </span>
          </Fragment>
        );
      })}
    </div>
  );
}
