import type { ReactNode } from 'react';
import { cn } from '@/lib/utils';

export interface SettingsCardProps {
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  className?: string;
  footer?: ReactNode;
  danger?: boolean;
}

/** The frame of one settings section. */
export function SettingsCard({ title, description, children, className, footer, danger = false }: SettingsCardProps) {
  return (
    <div
      className={cn(
        'border overflow-hidden',
        danger ? 'border-crimson-500/20 bg-crimson-500/[0.03]' : 'border-white/[0.12] bg-[#080808]',
        className,
      )}
    >
      <div className="p-5">
        <h3
          className={cn(
            'text-sm font-mono font-semibold uppercase tracking-wider mb-1',
            danger ? 'text-crimson-400' : 'text-white/80',
          )}
        >
          {title}
        </h3>
        {description && <p className="text-xs font-mono text-white/30 mb-5">{description}</p>}
        <div className="space-y-5">{children}</div>
      </div>
      {footer && (
        <div
          className={cn(
            'px-5 py-3 border-t flex items-center justify-end bg-black/30',
            danger ? 'border-crimson-500/20' : 'border-white/[0.08]',
          )}
        >
          {footer}
        </div>
      )}
    </div>
  );
}

export interface FieldRowProps {
  label: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  action?: ReactNode;
}

/** One setting inside a SettingsCard: label and description left, the control right. */
export function FieldRow({ label, description, children, action }: FieldRowProps) {
  return (
    <div className="flex flex-col sm:flex-row sm:items-center justify-between gap-3 py-3 border-b border-white/[0.06] last:border-0 last:pb-0 first:pt-0">
      <div className="flex-1 min-w-0">
        <label className="text-xs font-mono text-white/60 uppercase tracking-wider">{label}</label>
        {description && <p className="text-[11px] text-white/25 mt-0.5">{description}</p>}
      </div>
      <div className="flex items-center gap-3 flex-1 justify-end">
        <div className="w-full sm:w-auto">{children}</div>
        {action}
      </div>
    </div>
  );
}
