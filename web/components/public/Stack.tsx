import { createElement, forwardRef, type ElementType, type HTMLAttributes } from 'react';
import { cn } from '@/lib/utils';

const spacings = new Set([0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 16]);
const alignments: Record<string, string> = {
  start: 'items-start',
  center: 'items-center',
  end: 'items-end',
  stretch: 'items-stretch',
};

// Literal class names so the style sheet build sees every spacing.
const spacingClasses: Record<number, string> = {
  0: 'space-y-0',
  1: 'space-y-1',
  2: 'space-y-2',
  3: 'space-y-3',
  4: 'space-y-4',
  5: 'space-y-5',
  6: 'space-y-6',
  8: 'space-y-8',
  10: 'space-y-10',
  12: 'space-y-12',
  16: 'space-y-16',
};

export interface StackProps extends HTMLAttributes<HTMLElement> {
  spacing?: number;
  align?: 'start' | 'center' | 'end' | 'stretch';
  divider?: boolean;
  as?: ElementType;
}

export const Stack = forwardRef<HTMLElement, StackProps>(function Stack(
  { spacing = 4, align = 'stretch', divider = false, as = 'div', className, children, ...rest },
  ref,
) {
  return createElement(
    as,
    {
      ref,
      className: cn(
        'flex flex-col',
        spacings.has(spacing) && spacingClasses[spacing],
        alignments[align],
        divider && 'divide-y divide-white/5',
        className,
      ),
      ...rest,
    },
    children,
  );
});
