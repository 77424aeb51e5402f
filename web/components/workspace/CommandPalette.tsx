'use client';

import { useEffect, useMemo, useRef, useState } from 'react';
import { useRouter } from 'next/navigation';
import { BookOpen, FileText, LayoutDashboard, Search, Settings, Shield, User, type LucideIcon } from 'lucide-react';
import { readRecentAudits, type RecentAuditRecord } from '@/lib/recent-audits';
import { paletteResults, type PaletteIcon } from './palette-results';

const ICONS: Record<PaletteIcon, LucideIcon> = {
  dashboard: LayoutDashboard,
  shield: Shield,
  settings: Settings,
  book: BookOpen,
  user: User,
  file: FileText,
};

export function CommandPalette({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const router = useRouter();
  const [query, setQuery] = useState('');
  const [audits, setAudits] = useState<RecentAuditRecord[]>([]);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!isOpen) return;
    const stored = readRecentAudits();
    if (stored !== null) setAudits(stored);
    const focus = window.setTimeout(() => input.current?.focus(), 100);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.clearTimeout(focus);
      window.removeEventListener('keydown', onKey);
    };
  }, [isOpen, onClose]);

  const groups = useMemo(() => paletteResults(query, audits), [query, audits]);

  if (!isOpen) return null;

  return (
    <div className="fixed inset-0 z-[100]" data-testid="command-palette">
      <div className="absolute inset-0 bg-black/70 backdrop-blur-sm" onClick={onClose} data-testid="palette-backdrop" />
      <div
        role="dialog"
        aria-label="Command palette"
        className="absolute left-1/2 top-[15vh] -translate-x-1/2 w-[calc(100%-2rem)] max-w-[36rem] max-h-[65vh] flex flex-col rounded-lg border border-white/[0.1] bg-obsidian shadow-2xl overflow-hidden"
      >
        <div className="h-12 shrink-0 flex items-center gap-3 px-4 border-b border-white/[0.06]">
          <Search className="w-4 h-4 text-white/40" aria-hidden="true" />
          <input
            ref={input}
            value={query}
            onChange={(event) => setQuery(event.target.value)}
            placeholder="Type a command or search..."
            className="flex-1 bg-transparent outline-none text-sm text-white placeholder:text-white/30"
          />
          <kbd className="text-[10px] font-mono text-white/40 border border-white/[0.1] px-1.5 py-0.5">ESC</kbd>
        </div>
        <div className="flex-1 overflow-y-auto p-2">
          {groups.length === 0 ? (
            <p className="p-4 text-center text-sm text-white/40">No results found.</p>
          ) : (
            groups.map((group) => (
              <div key={group.section} className="mb-2" data-section={group.section}>
                <h3 className="px-2 py-1 text-[10px] uppercase tracking-[0.2em] text-white/30">{group.section}</h3>
                {group.entries.map((entry, index) => {
                  const Icon = ICONS[entry.icon];
                  return (
                    <button
                      // Two stored records may share an id and a name: only the position tells them apart.
                      key={`${index}:${entry.link}`}
                      type="button"
                      onClick={() => {
                        router.push(entry.link);
                        onClose();
                      }}
                      className="w-full flex items-center gap-3 px-2 py-1.5 text-left text-sm text-white/70 hover:bg-white/[0.04] hover:text-white"
                    >
                      <span className="w-7 h-7 flex items-center justify-center border border-white/[0.06] bg-white/[0.02]">
                        <Icon className="w-3.5 h-3.5" aria-hidden="true" />
                      </span>
                      {entry.label}
                    </button>
                  );
                })}
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
