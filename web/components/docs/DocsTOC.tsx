'use client';

import { useEffect, useState } from 'react';
import { cn } from '@/lib/utils';
import { currentFromReport, TOC_ROOT_MARGIN, type TocItem } from './toc';

export function DocsTOC({ items, className }: { items: readonly TocItem[]; className?: string }) {
  const [activeId, setActiveId] = useState('');

  useEffect(() => {
    if (items.length === 0 || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        const id = currentFromReport(entries);
        if (id !== null) setActiveId(id);
      },
      { rootMargin: TOC_ROOT_MARGIN },
    );
    for (const item of items) {
      const element = document.getElementById(item.id);
      if (element) observer.observe(element);
    }
    return () => observer.disconnect();
  }, [items]);

  if (items.length === 0) return null;
  return (
    <aside
      className={cn('w-48 flex-shrink-0 sticky top-20 h-[calc(var(--available-height)-5rem)]', 'pl-6 border-l border-white/[0.06] hidden xl:block', className)}
      aria-label="On this page"
    >
      <p className="text-[11px] font-mono uppercase tracking-wider text-white/30 mb-3">On this page</p>
      <ul className="space-y-2">
        {items.map((item) => (
          <li key={item.id} className={item.level === 2 ? 'pl-0' : 'pl-3'}>
            <a
              href={`#${item.id}`}
              data-active={activeId === item.id ? 'true' : undefined}
              className={cn('text-xs transition-colors', activeId === item.id ? 'text-accent' : 'text-white/40 hover:text-white')}
            >
              {item.text}
            </a>
          </li>
        ))}
      </ul>
    </aside>
  );
}
