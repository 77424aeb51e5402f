import type { ReactNode } from 'react';
import { AlertCircle, Info, Lightbulb, TriangleAlert, type LucideIcon } from 'lucide-react';
import { cn } from '@/lib/utils';

export function InlineCode({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <code
      className={cn(
        'px-1.5 py-0.5 rounded bg-white/[0.06] text-[13px] font-mono text-accent/90 border border-white/[0.06]',
        className,
      )}
    >
      {children}
    </code>
  );
}

export type CalloutType = 'note' | 'warning' | 'tip' | 'danger';

const CALLOUT: Record<CalloutType, { icon: LucideIcon; box: string; accent: string }> = {
  note: { icon: Info, box: 'bg-accent/5 border-accent/20', accent: 'text-accent' },
  warning: { icon: TriangleAlert, box: 'bg-amber-500/5 border-amber-500/20', accent: 'text-amber-400' },
  tip: { icon: Lightbulb, box: 'bg-signal-500/5 border-signal-500/20', accent: 'text-signal-400' },
  danger: { icon: AlertCircle, box: 'bg-crimson-500/5 border-crimson-500/20', accent: 'text-crimson-400' },
};

/** `title` absent: the type's name; the empty text: no title. */
export function calloutTitle(type: CalloutType, title?: string): string {
  if (title !== undefined) return title;
  return type.charAt(0).toUpperCase() + type.slice(1);
}

export function Callout({
  type = 'note',
  title,
  children,
  className,
}: {
  type?: CalloutType;
  title?: string;
  children: ReactNode;
  className?: string;
}) {
  const look = CALLOUT[type];
  const Icon = look.icon;
  const heading = calloutTitle(type, title);
  return (
    <div className={cn('rounded-xl p-4 border my-4', look.box, className)} data-callout={type}>
      <div className="flex gap-3">
        <Icon size={18} className={cn('flex-shrink-0 mt-0.5', look.accent)} aria-hidden="true" />
        <div>
          {heading && <p className={cn('text-sm font-semibold mb-1', look.accent)}>{heading}</p>}
          <div className="text-sm text-white/60 leading-relaxed">{children}</div>
        </div>
      </div>
    </div>
  );
}

/** A section whose h2 carries the table-of-contents id, clear of the fixed bar on a jump. */
export function DocsSection({ id, title, children }: { id: string; title: string; children: ReactNode }) {
  return (
    <section className="mb-12">
      <h2 id={id} className="text-2xl font-semibold mb-4 scroll-mt-24">
        {title}
      </h2>
      <div className="space-y-4 text-white/60 leading-relaxed">{children}</div>
    </section>
  );
}

export function Box({ title, children, className }: { title: ReactNode; children?: ReactNode; className?: string }) {
  return (
    <div className={cn('rounded-xl p-5 border border-white/[0.08] bg-white/[0.02]', className)}>
      <h3 className="text-white font-semibold mb-2">{title}</h3>
      {children && <div className="text-sm text-white/60 leading-relaxed space-y-2">{children}</div>}
    </div>
  );
}
