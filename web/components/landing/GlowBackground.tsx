import type { ReactNode } from 'react';
import { cn } from '@/lib/utils';

const GRID =
  'linear-gradient(to right, rgba(255,255,255,0.8) 1px, transparent 1px), linear-gradient(to bottom, rgba(255,255,255,0.8) 1px, transparent 1px)';

export function GlowBackground({ children, className }: { children?: ReactNode; className?: string }) {
  return (
    <div className={cn('relative', className)}>
      <div
        aria-hidden="true"
        className="pointer-events-none absolute inset-0"
        style={{ opacity: 0.02, backgroundImage: GRID, backgroundSize: '60px 60px' }}
      />
      <div className="relative">{children}</div>
    </div>
  );
}
