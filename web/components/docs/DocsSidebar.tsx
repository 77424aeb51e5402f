'use client';

import Link from 'next/link';
import { usePathname } from 'next/navigation';
import { BookOpen, ChevronRight, Code, FileCheck, Layers, Rocket, Shield, type LucideIcon } from 'lucide-react';
import { stripTrailingSlash } from '@/lib/paths';
import { cn } from '@/lib/utils';

interface DocsEntry {
  title: string;
  href: string;
  icon: LucideIcon;
}

export const DOCS_ENTRIES: readonly DocsEntry[] = [
  { title: 'Overview', href: '/docs', icon: BookOpen },
  { title: 'Quickstart', href: '/docs/quickstart', icon: Rocket },
  { title: 'Matching Pipeline', href: '/docs/assay', icon: Layers },
  { title: 'API Reference', href: '/docs/api', icon: Code },
  { title: 'Security', href: '/docs/security', icon: Shield },
  { title: 'Certificate', href: '/docs/certificate', icon: FileCheck },
];

const RESOURCES: readonly DocsEntry[] = [
  { title: 'Launch Dashboard', href: '/app/dashboard', icon: Rocket },
  { title: 'New Audit', href: '/app/dashboard/new', icon: Code },
];

export function isCurrentDocsEntry(pathname: string | null, href: string): boolean {
  return pathname !== null && stripTrailingSlash(pathname) === href;
}

function EntryLink({ entry, current }: { entry: DocsEntry; current: boolean }) {
  const Icon = entry.icon;
  return (
    <Link
      href={entry.href}
      aria-current={current ? 'page' : undefined}
      className={cn(
        'flex items-center gap-2.5 px-3 py-2 rounded-lg text-sm transition-colors',
        current ? 'bg-accent/10 text-accent border border-accent/20' : 'text-white/60 hover:text-white hover:bg-white/[0.03]',
      )}
    >
      <Icon size={16} className={current ? 'text-accent' : 'text-white/40'} aria-hidden="true" />
      <span className="flex-1">{entry.title}</span>
      {current && <ChevronRight size={14} aria-hidden="true" />}
    </Link>
  );
}

export function DocsSidebar({ className }: { className?: string }) {
  const pathname = usePathname();
  return (
    <aside
      className={cn(
        'w-64 flex-shrink-0 sticky top-20 h-[calc(var(--available-height)-5rem)] overflow-y-auto pr-6 border-r border-white/[0.06]',
        className,
      )}
      aria-label="Documentation"
    >
      <nav className="space-y-1">
        {DOCS_ENTRIES.map((entry) => (
          <EntryLink key={entry.href} entry={entry} current={isCurrentDocsEntry(pathname, entry.href)} />
        ))}
      </nav>
      <div className="my-6 border-t border-white/[0.06]" />
      <p className="px-3 mb-2 text-[11px] font-mono uppercase tracking-wider text-white/30">Resources</p>
      <nav className="space-y-1">
        {RESOURCES.map((entry) => (
          <EntryLink key={entry.href} entry={entry} current={false} />
        ))}
      </nav>
    </aside>
  );
}
