import Link from 'next/link';
import type { ReactNode } from 'react';
import { Badge, type BadgeVariant } from '@/components/ui/badge';
import { cn } from '@/lib/utils';
import { DocsTOC } from './DocsTOC';
import type { TocItem } from './toc';

export interface DocsPageProps {
  breadcrumb: string;
  badge: ReactNode;
  badgeVariant: BadgeVariant;
  title: string;
  intro: ReactNode;
  displayFont?: boolean;
  toc: readonly TocItem[];
  children: ReactNode;
}

/** The frame of every documentation page but the overview: the article and its table of contents. */
export function DocsPage({ breadcrumb, badge, badgeVariant, title, intro, displayFont = false, toc, children }: DocsPageProps) {
  return (
    <div className="flex gap-8">
      <article className="flex-1 min-w-0 max-w-3xl">
        <header className="mb-10">
          <nav aria-label="Breadcrumb" className="flex items-center gap-2 text-sm text-white/40 mb-4">
            <Link href="/docs" className="hover:text-white">
              Docs
            </Link>
            <span>/</span>
            <span className="text-white/70">{breadcrumb}</span>
          </nav>
          <Badge variant={badgeVariant} className="mb-4 inline-flex items-center gap-1">
            {badge}
          </Badge>
          <h1 className={cn('text-4xl font-bold text-white mb-4', displayFont && 'font-display')}>{title}</h1>
          <p className="text-lg text-white/60">{intro}</p>
        </header>
        {children}
      </article>
      <DocsTOC items={toc} />
    </div>
  );
}

/** The box that points large jobs at the desktop application; shared by the overview and the quick start. */
export function HighPerformanceBox() {
  return (
    <div className="rounded-xl p-5 border border-accent/20 bg-accent/5 my-6">
      <h3 className="text-white font-semibold mb-2">🚀 Go High-Performance</h3>
      <p className="text-sm text-white/60 mb-3">
        Reconciling more than 50,000 files? The native desktop application checks them with GPU Bloom filters and
        streams them straight from your local disk.
      </p>
      <Link href="/docs/installation" className="text-sm text-accent hover:underline">
        Download MORV for Desktop
      </Link>
    </div>
  );
}
