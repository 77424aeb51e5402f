import { forwardRef, type HTMLAttributes } from 'react';
import { cn } from '@/lib/utils';

export type BadgeVariant = 'online' | 'success' | 'warning' | 'error' | 'info' | 'semantic' | 'muted';

const variants: Record<string, string> = {
  online: 'badge-online',
  success: 'badge-success',
  warning: 'badge-warning',
  error: 'badge-error',
  info: 'badge-info',
  semantic: 'badge-semantic',
  muted: 'badge-muted',
};

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  variant?: BadgeVariant;
}

export const Badge = forwardRef<HTMLSpanElement, BadgeProps>(function Badge(
  { variant = 'muted', className, children, ...rest },
  ref,
) {
  return (
    <span ref={ref} className={cn('badge', variants[variant], className)} {...rest}>
      {variant === 'online' && <span className="w-1 h-1 bg-current" aria-hidden="true" />}
      {children}
    </span>
  );
});
