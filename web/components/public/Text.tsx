import { createElement, forwardRef, type HTMLAttributes } from 'react';
import { cn } from '@/lib/utils';
import { weights } from './Heading';

const sizes: Record<string, string> = {
  'body-lg': 'text-lg leading-relaxed',
  'body-md': 'text-base leading-relaxed',
  'body-sm': 'text-sm leading-relaxed',
  'body-xs': 'text-xs leading-relaxed',
  'label-lg': 'text-sm font-medium tracking-wide',
  'label-md': 'text-xs font-medium tracking-wide uppercase',
  'label-sm': 'text-[10px] font-semibold tracking-wider uppercase',
};

const variants: Record<string, string> = {
  primary: 'text-white',
  secondary: 'text-white/80',
  tertiary: 'text-white/60',
  accent: 'text-accent-400',
  success: 'text-terminal-400',
  warning: 'text-amber-400',
  error: 'text-crimson-400',
};

const fonts: Record<string, string> = { sans: 'font-sans', display: 'font-display', mono: 'font-mono' };
const aligns: Record<string, string> = { left: 'text-left', center: 'text-center', right: 'text-right' };

export interface TextProps extends HTMLAttributes<HTMLElement> {
  as?: string;
  size?: string;
  weight?: 'normal' | 'medium' | 'semibold' | 'bold';
  variant?: string;
  font?: 'sans' | 'display' | 'mono';
  align?: 'left' | 'center' | 'right';
  truncate?: boolean;
}

export const Text = forwardRef<HTMLElement, TextProps>(function Text(
  {
    as = 'p',
    size = 'body-md',
    weight,
    variant = 'secondary',
    font = 'sans',
    align = 'left',
    truncate = false,
    className,
    children,
    ...rest
  },
  ref,
) {
  return createElement(
    as,
    {
      ref,
      className: cn(
        sizes[size],
        weight && weights[weight],
        variants[variant],
        fonts[font],
        aligns[align],
        truncate && 'truncate',
        className,
      ),
      ...rest,
    },
    children,
  );
});
