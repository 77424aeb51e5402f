'use client';

import { useState } from 'react';
import { ArrowRight, Briefcase, Clock, MoreVertical, Pencil, Trash2, User } from 'lucide-react';
import { formatLastUsed, type AppProfile } from '@/lib/profiles';

// The selectable card and its menu are siblings in one frame: no key or click inside the menu
// can reach the card's own handlers, and no control sits inside another.
export function ProfileCard({ profile, onSelect }: { profile: AppProfile; onSelect: () => void }) {
  const [menuOpen, setMenuOpen] = useState(false);
  const tags = (profile.tags ?? []).slice(0, 2);
  return (
    <div className="group relative" data-testid="profile-card">
      <div
        role="button"
        tabIndex={0}
        data-testid="profile-select"
        onClick={onSelect}
        onKeyDown={(event) => {
          if (event.key === 'Enter') onSelect();
        }}
        className="card h-full cursor-pointer text-left group-hover:border-accent/40 focus:outline-none focus-visible:border-accent"
      >
        <span className="w-9 h-9 flex items-center justify-center bg-accent/10 text-accent">
          <User className="w-4 h-4" aria-hidden="true" />
        </span>
        <h3 className="mt-4 text-sm font-semibold text-white truncate">{profile.name}</h3>
        <p className="mt-1 flex items-center gap-1.5 text-xs text-white/50">
          <Briefcase className="w-3.5 h-3.5" aria-hidden="true" />
          {profile.role || 'General'}
        </p>
        {tags.length > 0 && (
          <div className="mt-3 flex flex-wrap gap-1.5" data-testid="profile-tags">
            {tags.map((tag) => (
              <span key={tag} className="px-1.5 py-0.5 text-[10px] border border-white/[0.08] text-white/50">
                {tag}
              </span>
            ))}
          </div>
        )}
        <div className="mt-4 pt-3 border-t border-white/[0.06] flex items-center justify-between text-[11px] text-white/40">
          <span className="flex items-center gap-1.5">
            <Clock className="w-3.5 h-3.5" aria-hidden="true" />
            {formatLastUsed(profile.last_used)}
          </span>
          <ArrowRight className="w-3.5 h-3.5" aria-hidden="true" />
        </div>
      </div>
      <button
        type="button"
        aria-label="Profile menu"
        aria-expanded={menuOpen}
        onClick={() => setMenuOpen(!menuOpen)}
        className="absolute right-5 top-5 z-10 opacity-0 group-hover:opacity-100 focus-visible:opacity-100 w-7 h-7 flex items-center justify-center text-white/40 hover:text-white"
      >
        <MoreVertical className="w-4 h-4" />
      </button>
      {menuOpen && (
        <>
          <div className="fixed inset-0 z-40" data-testid="profile-menu-layer" onClick={() => setMenuOpen(false)} />
          <div className="absolute right-4 top-12 z-50 w-36 border border-white/[0.1] bg-obsidian py-1">
            <button
              type="button"
              className="w-full flex items-center gap-2 px-3 py-1.5 text-xs text-white/70 hover:bg-white/[0.04]"
            >
              <Pencil className="w-3.5 h-3.5" aria-hidden="true" />
              Rename
            </button>
            <button
              type="button"
              className="w-full flex items-center gap-2 px-3 py-1.5 text-xs text-crimson-500 hover:bg-white/[0.04]"
            >
              <Trash2 className="w-3.5 h-3.5" aria-hidden="true" />
              Delete
            </button>
          </div>
        </>
      )}
    </div>
  );
}
