'use client';

import Link from 'next/link';
import { usePathname } from 'next/navigation';
import { useEffect, useState } from 'react';
import {
  Activity,
  BookOpen,
  ChevronLeft,
  ChevronRight,
  Hash,
  ShieldCheck,
  Terminal,
  Trash2,
  X,
  type LucideIcon,
} from 'lucide-react';
import { cn } from '@/lib/utils';
import { getActiveProfile, type AppProfile } from '@/lib/profiles';
import { auditLink, samePath } from '@/lib/recent-audits';
import { useShownProfile } from './ActiveProfileContext';
import { useSidebar } from './SidebarContext';
import { useRecentAudits } from './useRecentAudits';

interface Entry {
  icon: LucideIcon;
  label: string;
  href: string;
}

const PRIMARY: Entry[] = [
  { icon: Activity, label: 'Control Room', href: '/app/dashboard' },
  { icon: Terminal, label: 'Evidence Ingest', href: '/app/dashboard/vdr-audit' },
];

const FOOTER: Entry[] = [
  { icon: BookOpen, label: 'Docs', href: '/docs' },
  { icon: ShieldCheck, label: 'Protocol', href: '/app/settings' },
];

const ENTRY = 'flex items-center gap-3 h-9 border-l-2 text-[11px] font-mono uppercase tracking-wider transition-colors';
const ACTIVE = 'text-accent bg-accent/[0.08] border-accent';
const INACTIVE = 'text-white/40 hover:text-white/80 border-transparent';

function NavEntry({ entry, active, expanded }: { entry: Entry; active: boolean; expanded: boolean }) {
  const Icon = entry.icon;
  return (
    <Link
      href={entry.href}
      title={expanded ? undefined : entry.label}
      aria-current={active ? 'page' : undefined}
      className={cn(ENTRY, active ? ACTIVE : INACTIVE, expanded ? 'px-4' : 'justify-center px-0')}
    >
      <Icon className="w-4 h-4 shrink-0" aria-hidden="true" />
      {expanded && <span>{entry.label}</span>}
    </Link>
  );
}

export function WorkspaceSidebar({ className }: { className?: string }) {
  const pathname = usePathname();
  const { isOpen, isExpanded, setIsOpen, setIsExpanded } = useSidebar();
  const { records, remove } = useRecentAudits();
  const [ownProfile, setOwnProfile] = useState<AppProfile | null>(null);
  const profile = useShownProfile(ownProfile);

  useEffect(() => {
    let active = true;
    getActiveProfile()
      .then((found) => {
        if (active) setOwnProfile(found);
      })
      .catch(() => undefined);
    return () => {
      active = false;
    };
  }, []);

  return (
    <>
      {isOpen && (
        <div
          data-testid="sidebar-backdrop"
          className="fixed inset-0 z-40 bg-black/70 lg:hidden"
          onClick={() => setIsOpen(false)}
          aria-hidden="true"
        />
      )}
      <aside
        data-testid="workspace-sidebar"
        data-expanded={isExpanded}
        className={cn(
          'fixed inset-y-0 left-0 z-50 flex flex-col bg-[#080808] border-r border-white/[0.06]',
          'transition-[width,transform] duration-200 ease-out',
          'lg:static lg:z-auto lg:translate-x-0',
          isOpen ? 'translate-x-0' : '-translate-x-full',
          isExpanded ? 'w-[252px]' : 'w-14',
          className,
        )}
      >
        <div className="h-14 shrink-0 flex items-center justify-between border-b border-white/[0.06] px-3">
          {isExpanded ? (
            <Link href="/" className="flex items-center gap-2 font-mono uppercase tracking-[0.25em] text-sm text-white">
              <Hash className="w-4 h-4 text-accent" aria-hidden="true" />
              MORV
            </Link>
          ) : (
            <span className="flex-1 text-center font-mono text-sm text-white">M</span>
          )}
          <button
            type="button"
            onClick={() => setIsExpanded(!isExpanded)}
            aria-label={isExpanded ? 'Collapse sidebar' : 'Expand sidebar'}
            className="hidden lg:flex w-6 h-6 items-center justify-center text-white/40 hover:text-white"
          >
            {isExpanded ? <ChevronLeft className="w-4 h-4" /> : <ChevronRight className="w-4 h-4" />}
          </button>
          <button
            type="button"
            onClick={() => setIsOpen(false)}
            aria-label="Close sidebar"
            className="lg:hidden flex w-6 h-6 items-center justify-center text-white/40 hover:text-white"
          >
            <X className="w-4 h-4" />
          </button>
        </div>

        {isExpanded && profile && (
          <Link
            href="/app/profiles"
            data-testid="sidebar-profile"
            className="mx-3 mt-3 flex items-center gap-2 p-2 border border-white/[0.06] hover:border-accent/40"
          >
            <ShieldCheck className="w-4 h-4 text-accent shrink-0" aria-hidden="true" />
            <span className="min-w-0">
              <span className="block truncate text-xs text-white">{profile.name}</span>
              <span className="block truncate text-[10px] uppercase tracking-wider text-white/40">{profile.role}</span>
            </span>
          </Link>
        )}

        <nav className="mt-3 flex flex-col" aria-label="Workspace">
          {PRIMARY.map((entry) => (
            <NavEntry key={entry.href} entry={entry} active={samePath(pathname, entry.href)} expanded={isExpanded} />
          ))}
        </nav>

        {isExpanded ? (
          <div className="mt-4 flex-1 min-h-0 flex flex-col">
            <h2 className="px-4 mb-2 text-[10px] uppercase tracking-[0.2em] text-white/30">Case Log</h2>
            <ul className="flex-1 min-h-0 overflow-y-auto" data-testid="case-log">
              {records.length === 0 ? (
                <li className="px-4 text-[11px] italic text-white/30">No active cases</li>
              ) : (
                records.map((record, index) => {
                  const link = auditLink(record.id);
                  const active = samePath(pathname, link);
                  return (
                    <li
                      key={`${record.id}-${index}`}
                      className={cn(
                        'group flex items-center border-l-2',
                        active ? 'text-white bg-accent/[0.08] border-accent' : 'text-white/50 border-transparent hover:text-white/80',
                      )}
                    >
                      <Link href={link} className="flex-1 min-w-0 flex items-center gap-2 px-4 h-8">
                        <span
                          aria-hidden="true"
                          data-status={record.status}
                          className={cn(
                            'w-1.5 h-1.5 shrink-0',
                            record.status === 'complete' ? 'bg-signal-500' : 'bg-accent animate-pulse',
                          )}
                        />
                        <span className="truncate font-mono text-[11px]">{record.name}</span>
                      </Link>
                      <button
                        type="button"
                        title="Remove from log"
                        aria-label="Remove from log"
                        onClick={(event) => {
                          event.preventDefault();
                          event.stopPropagation();
                          remove(record.id);
                        }}
                        className="hidden group-hover:flex mr-2 w-6 h-6 items-center justify-center text-white/40 hover:text-crimson-500"
                      >
                        <Trash2 className="w-3.5 h-3.5" />
                      </button>
                    </li>
                  );
                })
              )}
            </ul>
          </div>
        ) : (
          <div className="flex-1" />
        )}

        <nav className="border-t border-white/[0.06] py-2 flex flex-col" aria-label="Resources">
          {FOOTER.map((entry) => (
            <NavEntry key={entry.href} entry={entry} active={false} expanded={isExpanded} />
          ))}
        </nav>
      </aside>
    </>
  );
}
