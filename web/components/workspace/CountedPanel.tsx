import type { ReactNode } from 'react';

/** A bordered workspace panel whose head names it and counts what it lists. */
export function CountedPanel({ title, count, testId, children }: { title: string; count: string; testId: string; children: ReactNode }) {
  return (
    <section className="border border-white/[0.06]" data-testid={testId}>
      <div className="flex items-center justify-between px-4 py-3 border-b border-white/[0.06]">
        <h2 className="text-xs uppercase tracking-wider text-white/70">{title}</h2>
        <span className="text-[11px] font-mono text-white/40">{count}</span>
      </div>
      {children}
    </section>
  );
}
