'use client';

import { forwardRef, type ButtonHTMLAttributes } from 'react';
import { consoleButtonClasses, type ButtonSize, type ButtonVariant } from './button-classes';
import { Spinner } from './spinner';

export type { ButtonSize, ButtonVariant };

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  isLoading?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'primary', size = 'md', isLoading, disabled, className, children, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      className={consoleButtonClasses(variant, size, className)}
      disabled={Boolean(disabled || isLoading)}
      {...rest}
    >
      {isLoading && <Spinner />}
      {children}
    </button>
  );
});
