'use client';

import { forwardRef, useId, type InputHTMLAttributes, type ReactNode } from 'react';
import { AlertCircle, CheckCircle2 } from 'lucide-react';
import { cn } from '@/lib/utils';

export interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'size'> {
  error?: ReactNode | boolean;
  success?: boolean;
  leftIcon?: ReactNode;
  rightIcon?: ReactNode;
  fullWidth?: boolean;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  {
    type = 'text',
    error,
    success,
    leftIcon,
    rightIcon,
    fullWidth = true,
    disabled,
    id,
    'aria-describedby': describedBy,
    className,
    ...rest
  },
  ref,
) {
  const generatedId = useId();
  const inputId = id || generatedId;
  const hasError = Boolean(error);
  const describedByValue = [
    ...new Set([...(describedBy ? describedBy.split(/\s+/) : []), ...(hasError ? [`${inputId}-error`] : [])]),
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <div className={cn('relative', fullWidth && 'w-full')}>
      {leftIcon && (
        <span className="absolute left-3 top-1/2 -translate-y-1/2 text-white/40 pointer-events-none">{leftIcon}</span>
      )}
      <input
        ref={ref}
        id={inputId}
        type={type}
        disabled={disabled}
        aria-invalid={hasError ? 'true' : undefined}
        aria-describedby={describedByValue || undefined}
        className={cn(
          'w-full h-10 px-4 text-sm',
          'bg-white/3 backdrop-blur-sm',
          'border border-white/10',
          'rounded-[14px]',
          'text-white placeholder:text-white/30',
          'transition-all duration-200',
          'focus:outline-none focus:border-accent-400 focus:ring-2 focus:ring-accent-400/15',
          hasError && 'border-crimson-500',
          hasError && 'focus:border-crimson-400 focus:ring-crimson-400/15',
          success && !hasError && 'border-terminal-500',
          success && !hasError && 'focus:border-terminal-400 focus:ring-terminal-400/15',
          disabled && 'opacity-50 cursor-not-allowed',
          leftIcon && 'pl-10',
          rightIcon && 'pr-10',
          className,
        )}
        {...rest}
      />
      {rightIcon && !hasError && !success && (
        <span className="absolute right-3 top-1/2 -translate-y-1/2 text-white/40 pointer-events-none">{rightIcon}</span>
      )}
      {hasError && (
        <span
          className="absolute right-3 top-1/2 -translate-y-1/2 text-crimson-400 pointer-events-none"
          data-testid="input-error-icon"
        >
          <AlertCircle size={20} aria-hidden="true" />
        </span>
      )}
      {success && !hasError && (
        <span
          className="absolute right-3 top-1/2 -translate-y-1/2 text-terminal-400 pointer-events-none"
          data-testid="input-success-icon"
        >
          <CheckCircle2 size={20} aria-hidden="true" />
        </span>
      )}
    </div>
  );
});
