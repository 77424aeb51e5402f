'use client';

import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from 'react';
import { ArrowRight, Briefcase, Check, Clock, MoreVertical, Pencil, Trash2, User } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { formatLastUsed, type AppProfile } from '@/lib/profiles';
import { PROFILE_NAME_LABEL, PROFILE_NAME_PLACEHOLDER, isFilled } from './templates';

interface ProfileCardProps {
  profile: AppProfile;
  onSelect: () => void;
  /** Writes the trimmed name; true once it is written. */
  onRename: (name: string) => Promise<boolean>;
  /** Asks and deletes; true once the profile is gone (the chooser then moves the focus on). */
  onDelete: () => Promise<boolean>;
}

type Refocus = 'card' | 'menu' | 'first-item' | null;

// The selectable card and its menu are siblings in one frame: no key or click inside the menu
// can reach the card's own handlers, and no control sits inside another. While the name is being
// edited the card is a form instead, so that the input is not inside the card's button.
export function ProfileCard({ profile, onSelect, onRename, onDelete }: ProfileCardProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [draft, setDraft] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const cardRef = useRef<HTMLDivElement>(null);
  const menuButtonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const refocus = useRef<Refocus>(null);
  const editing = draft !== null;

  useEffect(() => {
    const target = refocus.current;
    refocus.current = null;
    if (target === 'card') cardRef.current?.focus();
    else if (target === 'menu') menuButtonRef.current?.focus();
    else if (target === 'first-item') menuRef.current?.querySelector<HTMLElement>('[role=menuitem]')?.focus();
  }, [menuOpen, editing]);

  const openMenu = () => {
    refocus.current = 'first-item';
    setMenuOpen(true);
  };
  const closeMenu = (then: Refocus) => {
    refocus.current = then;
    setMenuOpen(false);
  };
  const stopEditing = () => {
    refocus.current = 'card';
    setDraft(null);
  };

  const onMenuKey = (event: KeyboardEvent) => {
    const items = [...(menuRef.current?.querySelectorAll<HTMLElement>('[role=menuitem]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (event.key === 'Escape') {
      event.preventDefault();
      closeMenu('menu');
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    } else if (event.key === 'Tab') {
      event.preventDefault();
      closeMenu('menu');
    }
  };

  const startRename = () => {
    closeMenu(null);
    setDraft(profile.name);
  };

  const startDelete = async () => {
    closeMenu(null);
    const deleted = await onDelete();
    if (!deleted) menuButtonRef.current?.focus();
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (draft === null || !isFilled(draft) || saving) return;
    if (draft.trim() === profile.name) return stopEditing();
    setSaving(true);
    const written = await onRename(draft.trim());
    setSaving(false);
    if (written) stopEditing();
  };

  const tags = (profile.tags ?? []).slice(0, 2);
  const details: ReactNode = (
    <>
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
    </>
  );
  const icon = (
    <span className="w-9 h-9 flex items-center justify-center bg-accent/10 text-accent">
      <User className="w-4 h-4" aria-hidden="true" />
    </span>
  );

  if (editing) {
    const inputId = `profile-name-${profile.id}`;
    return (
      <div className="relative" data-testid="profile-card">
        <form
          onSubmit={save}
          onKeyDown={(event) => {
            if (event.key === 'Escape') {
              event.preventDefault();
              stopEditing();
            }
          }}
          aria-label={`Rename ${profile.name}`}
          data-testid="profile-rename"
          className="card h-full border-accent/40"
        >
          {icon}
          <label htmlFor={inputId} className="sr-only">
            {PROFILE_NAME_LABEL}
          </label>
          <input
            id={inputId}
            className="input w-full mt-3"
            value={draft}
            autoFocus
            onFocus={(event) => event.currentTarget.select()}
            placeholder={PROFILE_NAME_PLACEHOLDER}
            onChange={(event) => setDraft(event.target.value)}
          />
          {details}
          <div className="mt-4 pt-3 border-t border-white/[0.06] flex items-center justify-end gap-2">
            <Button type="button" variant="ghost" size="sm" onClick={stopEditing}>
              Cancel
            </Button>
            <Button type="submit" variant="primary" size="sm" disabled={!isFilled(draft)} isLoading={saving}>
              <Check className="w-3.5 h-3.5" aria-hidden="true" />
              Save
            </Button>
          </div>
        </form>
      </div>
    );
  }

  return (
    <div className="group relative" data-testid="profile-card">
      <div
        ref={cardRef}
        role="button"
        tabIndex={0}
        data-testid="profile-select"
        onClick={onSelect}
        onKeyDown={(event) => {
          if (event.key === 'Enter') onSelect();
        }}
        className="card h-full cursor-pointer text-left group-hover:border-accent/40 focus:outline-none focus-visible:border-accent"
      >
        {icon}
        <h3 className="mt-4 text-sm font-semibold text-white truncate">{profile.name}</h3>
        {details}
        <div className="mt-4 pt-3 border-t border-white/[0.06] flex items-center justify-between text-[11px] text-white/40">
          <span className="flex items-center gap-1.5">
            <Clock className="w-3.5 h-3.5" aria-hidden="true" />
            {formatLastUsed(profile.last_used)}
          </span>
          <ArrowRight className="w-3.5 h-3.5" aria-hidden="true" />
        </div>
      </div>
      <button
        ref={menuButtonRef}
        type="button"
        aria-label="Profile menu"
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        onClick={() => (menuOpen ? closeMenu('menu') : openMenu())}
        className="absolute right-5 top-5 z-10 opacity-0 group-hover:opacity-100 focus-visible:opacity-100 aria-expanded:opacity-100 w-7 h-7 flex items-center justify-center text-white/40 hover:text-white"
      >
        <MoreVertical className="w-4 h-4" />
      </button>
      {menuOpen && (
        <>
          <div className="fixed inset-0 z-40" data-testid="profile-menu-layer" onClick={() => closeMenu(null)} />
          <div
            ref={menuRef}
            role="menu"
            aria-label={`${profile.name} actions`}
            onKeyDown={onMenuKey}
            className="absolute right-4 top-12 z-50 w-36 border border-white/[0.1] bg-obsidian py-1"
          >
            <button
              type="button"
              role="menuitem"
              onClick={startRename}
              className="w-full flex items-center gap-2 px-3 py-1.5 text-xs text-white/70 hover:bg-white/[0.04] focus:outline-none focus-visible:bg-white/[0.06]"
            >
              <Pencil className="w-3.5 h-3.5" aria-hidden="true" />
              Rename
            </button>
            <button
              type="button"
              role="menuitem"
              onClick={() => void startDelete()}
              className="w-full flex items-center gap-2 px-3 py-1.5 text-xs text-crimson-500 hover:bg-white/[0.04] focus:outline-none focus-visible:bg-white/[0.06]"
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
