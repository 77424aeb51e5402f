import type { ReactNode } from 'react';
import { cn } from '@/lib/utils';

export function BentoGrid({ children, className }: { children?: ReactNode; className?: string }) {
  return <div className={cn('grid gap-4', className)}>{children}</div>;
}

const SIZES: Record<string, string> = {
  default: '',
  wide: 'md:col-span-2',
  tall: 'row-span-2',
  large: 'md:col-span-2 row-span-2',
};

const VARIANTS: Record<string, string> = {
  default: 'bg-white/[0.02] border-white/[0.08] hover:bg-white/[0.04] hover:border-white/[0.14]',
  accent: 'bg-accent/[0.04] border-accent/20 hover:bg-accent/[0.07] hover:border-accent/30',
  featured: 'bg-gradient-to-br from-accent/[0.06] to-transparent border-accent/20 hover:border-accent/35',
};

export interface BentoCardProps {
  title: ReactNode;
  description: ReactNode;
  icon: ReactNode;
  children?: ReactNode;
  size?: 'default' | 'wide' | 'tall' | 'large';
  variant?: 'default' | 'accent' | 'featured';
  className?: string;
}

export function BentoCard({ title, description, icon, children, size = 'default', variant = 'default', className }: BentoCardProps) {
  return (
    <div
      className={cn(
        'group relative flex flex-col rounded-xl border p-6 overflow-hidden transition-colors duration-200',
        SIZES[size],
        VARIANTS[variant],
        className,
      )}
    >
      <div
        aria-hidden="true"
        className="absolute top-0 left-0 right-0 h-px bg-accent opacity-0 transition-opacity group-hover:opacity-100"
      />
      <div className="w-10 h-10 rounded-lg bg-accent/10 border border-accent/20 text-accent flex items-center justify-center mb-4">
        {icon}
      </div>
      <h3 className="font-mono font-semibold text-base text-white mb-2">{title}</h3>
      <p className="font-mono text-sm text-white/50 leading-relaxed">{description}</p>
      <div className="mt-auto pt-5">{children}</div>
    </div>
  );
}
