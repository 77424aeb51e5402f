import { cn } from '@/lib/utils';

// The console button's look for links, so that a link never wraps a button.
const VARIANTS = { primary: 'btn-primary', secondary: 'btn-secondary', ghost: 'btn-ghost' } as const;
const SIZES = {
  sm: 'px-2.5 py-1 text-[11px]',
  md: 'px-3.5 py-1.5 text-xs',
  lg: 'px-5 py-2.5 text-sm',
} as const;

export function consoleButtonClasses(variant: keyof typeof VARIANTS, size: keyof typeof SIZES): string {
  return cn(
    'btn inline-flex items-center justify-center gap-2 font-medium transition-all duration-200',
    VARIANTS[variant],
    SIZES[size],
  );
}
