'use client';

import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from 'react';
import { publicButtonClasses, type PublicButtonSize, type PublicButtonVariant } from './button-classes';
import { Spinner } from '@/components/ui/spinner';


export interface PublicButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: PublicButtonVariant;
  size?: PublicButtonSize;
  isLoading?: boolean;
  leftIcon?: ReactNode;
  rightIcon?: ReactNode;
  fullWidth?: boolean;
}


export const Button = forwardRef<HTMLButtonElement, PublicButtonProps>(function Button(
  {
    variant = 'primary',
    size = 'md',
    isLoading = false,
    leftIcon,
    rightIcon,
    fullWidth = false,
    disabled,
    className,
    children,
    ...rest
  },
  ref,
) {
  return (
    <button
      ref={ref}
      className={publicButtonClasses(variant, size, fullWidth, className)}
      disabled={Boolean(disabled || isLoading)}
      aria-busy={isLoading}
      {...rest}
    >
      {isLoading && <Spinner />}
      {!isLoading && leftIcon && (
        <span className="inline-flex shrink-0" aria-hidden="true">
          {leftIcon}
        </span>
      )}
      {children}
      {!isLoading && rightIcon && (
        <span className="inline-flex shrink-0" aria-hidden="true">
          {rightIcon}
        </span>
      )}
    </button>
  );
});
