import { createElement, forwardRef, type HTMLAttributes } from 'react';
import { cn } from '@/lib/utils';

export const headingSizes: Record<string, string> = {
  'display-2xl': 'text-7xl sm:text-8xl md:text-9xl font-bold tracking-tight leading-none',
  'display-xl': 'text-6xl sm:text-7xl md:text-8xl font-bold tracking-tight leading-none',
  'display-lg': 'text-5xl sm:text-6xl md:text-7xl font-semibold tracking-tight leading-tight',
  'display-md': 'text-4xl sm:text-5xl md:text-6xl font-semibold tracking-tight leading-tight',
  'display-sm': 'text-3xl sm:text-4xl md:text-5xl font-semibold tracking-tight leading-tight',
  h1: 'text-3xl sm:text-4xl font-semibold tracking-tight leading-tight',
  h2: 'text-2xl sm:text-3xl font-semibold tracking-tight leading-tight',
  h3: 'text-xl sm:text-2xl font-semibold tracking-tight leading-snug',
  h4: 'text-lg sm:text-xl font-semibold tracking-tight leading-snug',
};

export const weights: Record<string, string> = {
  normal: 'font-normal',
  medium: 'font-medium',
  semibold: 'font-semibold',
  bold: 'font-bold',
};

export type HeadingSize = keyof typeof headingSizes;

export interface HeadingProps extends HTMLAttributes<HTMLHeadingElement> {
  as?: string;
  size?: string;
  weight?: 'normal' | 'medium' | 'semibold' | 'bold';
  gradient?: boolean;
  accentGradient?: boolean;
}

function defaultSize(as: string): string {
  return as === 'h1' || as === 'h2' || as === 'h3' ? as : 'h4';
}

export const Heading = forwardRef<HTMLHeadingElement, HeadingProps>(function Heading(
  { as = 'h2', size, weight, gradient = false, accentGradient = false, className, children, ...rest },
  ref,
) {
  return createElement(
    as,
    {
      ref,
      className: cn(
        'font-display',
        headingSizes[size ?? defaultSize(as)],
        weight && weights[weight],
        gradient && 'bg-gradient-to-b from-white to-white/50 bg-clip-text text-transparent',
        accentGradient && 'bg-gradient-to-br from-accent-400 to-accent-600 bg-clip-text text-transparent',
        !gradient && !accentGradient && 'text-white',
        className,
      ),
      ...rest,
    },
    children,
  );
});
