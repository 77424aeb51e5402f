import { cn } from '@/lib/utils';

// Public button: the sign-in page and navigation bar look, rounded and gradient-filled.
const variants: Record<string, string> = {
  primary:
    'bg-gradient-to-br from-accent-400 to-accent-600 text-white font-medium shadow-lg shadow-accent-400/30 hover:shadow-xl hover:shadow-accent-400/40 hover:-translate-y-0.5 active:translate-y-0 active:shadow-md active:shadow-accent-400/20 focus-visible:ring-2 focus-visible:ring-accent-400 focus-visible:ring-offset-2 focus-visible:ring-offset-void disabled:opacity-50 disabled:pointer-events-none disabled:shadow-none disabled:transform-none',
  secondary:
    'bg-white/5 backdrop-blur-sm text-white/80 border border-white/10 hover:bg-white/8 hover:text-white hover:border-white/15 focus-visible:ring-2 focus-visible:ring-white/20 focus-visible:ring-offset-2 focus-visible:ring-offset-void disabled:opacity-50 disabled:pointer-events-none',
  outline:
    'bg-transparent text-white/70 border border-white/15 hover:bg-white/5 hover:text-white hover:border-white/25 focus-visible:ring-2 focus-visible:ring-white/20 focus-visible:ring-offset-2 focus-visible:ring-offset-void disabled:opacity-50 disabled:pointer-events-none',
  ghost:
    'bg-transparent text-white/60 hover:bg-white/5 hover:text-white focus-visible:ring-2 focus-visible:ring-white/15 focus-visible:ring-offset-1 focus-visible:ring-offset-void disabled:opacity-50 disabled:pointer-events-none',
  destructive:
    'bg-crimson-500 text-white font-medium shadow-md shadow-crimson-500/20 border border-crimson-400 hover:bg-crimson-600 hover:shadow-lg hover:shadow-crimson-500/30 focus-visible:ring-2 focus-visible:ring-crimson-400 focus-visible:ring-offset-2 focus-visible:ring-offset-void disabled:opacity-50 disabled:pointer-events-none',
  link: 'bg-transparent text-accent-400 underline-offset-4 hover:underline focus-visible:ring-2 focus-visible:ring-accent-400 focus-visible:ring-offset-2 focus-visible:ring-offset-void disabled:opacity-50 disabled:pointer-events-none',
};

const sizes: Record<string, string> = {
  xs: 'h-7 px-2.5 text-xs gap-1.5 rounded-[10px]',
  sm: 'h-8 px-3 text-xs gap-2 rounded-[10px]',
  md: 'h-10 px-4 text-sm gap-2 rounded-[14px]',
  lg: 'h-12 px-6 text-base gap-2.5 rounded-[14px]',
  xl: 'h-14 px-8 text-lg gap-3 rounded-[16px]',
};

export type PublicButtonVariant = 'primary' | 'secondary' | 'outline' | 'ghost' | 'destructive' | 'link';
export type PublicButtonSize = 'xs' | 'sm' | 'md' | 'lg' | 'xl';

/** Class string of the public button, also used by links styled as buttons. */
export function publicButtonClasses(
  variant: string = 'primary',
  size: string = 'md',
  fullWidth = false,
  className?: string,
): string {
  return cn(
    'inline-flex items-center justify-center',
    'font-medium whitespace-nowrap',
    'transition-all duration-200',
    'focus-visible:outline-none',
    variants[variant],
    sizes[size],
    fullWidth && 'w-full',
    className,
  );
}
