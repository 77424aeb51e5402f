'use client';

import {
  Children,
  cloneElement,
  forwardRef,
  isValidElement,
  useId,
  type ReactElement,
  type ReactNode,
} from 'react';
import { AlertCircle } from 'lucide-react';
import { cn } from '@/lib/utils';

export function Label({
  htmlFor,
  required,
  disabled,
  children,
}: {
  htmlFor: string;
  required?: boolean;
  disabled?: boolean;
  children?: ReactNode;
}) {
  return (
    <label
      htmlFor={htmlFor}
      className={cn('block text-sm font-medium text-white/80 mb-2', disabled && 'opacity-50 cursor-not-allowed')}
    >
      {children}
      {required && (
        <span className="text-crimson-400 ml-1" aria-label="required">
          *
        </span>
      )}
    </label>
  );
}

export function ErrorMessage({ id, children }: { id?: string; children?: ReactNode }) {
  if (!children) return null;
  return (
    <p id={id} role="alert" aria-live="polite" className="mt-1.5 text-xs text-crimson-400 flex items-start gap-1.5">
      <AlertCircle size={16} aria-hidden="true" className="shrink-0" />
      <span>{children}</span>
    </p>
  );
}

export function HelperText({ id, children }: { id?: string; children?: ReactNode }) {
  if (!children) return null;
  return (
    <p id={id} className="mt-1.5 text-xs text-white/50">
      {children}
    </p>
  );
}

export interface FieldGroupProps {
  label: ReactNode;
  id?: string;
  required?: boolean;
  error?: ReactNode;
  helperText?: ReactNode;
  disabled?: boolean;
  children?: ReactNode;
  className?: string;
}

/** A labelled form field that wires its control to the label, error and hint. */
export const FieldGroup = forwardRef<HTMLDivElement, FieldGroupProps>(function FieldGroup(
  { label, id, required, error, helperText, disabled, children, className },
  ref,
) {
  const generatedId = useId();
  const fieldId = id || generatedId;
  const errorId = error ? `${fieldId}-error` : undefined;
  // Only ids of elements on the page: the hint gives way to the error.
  const helperId = helperText && !error ? `${fieldId}-helper` : undefined;
  const describedBy = [errorId, helperId].filter(Boolean).join(' ') || undefined;

  const only = Children.count(children) === 1 ? Children.toArray(children)[0] : null;
  const control =
    only && isValidElement(only)
      ? cloneElement(only as ReactElement<Record<string, unknown>>, {
          id: fieldId,
          // A control's own settings stand when the group leaves them open.
          error: error ?? (only as ReactElement<Record<string, unknown>>).props.error,
          disabled: disabled ?? (only as ReactElement<Record<string, unknown>>).props.disabled,
          'aria-describedby': describedBy,
        })
      : children;

  return (
    <div ref={ref} className={cn('space-y-1', className)}>
      <Label htmlFor={fieldId} required={required} disabled={disabled}>
        {label}
      </Label>
      {control}
      {error ? <ErrorMessage id={errorId}>{error}</ErrorMessage> : <HelperText id={helperId}>{helperText}</HelperText>}
    </div>
  );
});
