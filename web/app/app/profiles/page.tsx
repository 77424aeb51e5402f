'use client';

import { Suspense, useEffect, useRef, useState } from 'react';
import Link from 'next/link';
import { useRouter, useSearchParams } from 'next/navigation';
import { ArrowRight, Plus } from 'lucide-react';
import { consoleButtonClasses } from '@/components/ui/button-classes';
import { cn } from '@/lib/utils';
import { Spinner } from '@/components/ui/spinner';
import { useActivateProfile, useProfileEdits } from '@/components/workspace/ActiveProfileContext';
import { ask } from '@/lib/ask';
import { createProfile, getActiveProfileId, getProfiles, reloadProfiles, type AppProfile } from '@/lib/profiles';
import { ProfileCard } from './ProfileCard';
import { QUICK_START_TEMPLATES, type ProfileTemplate } from './templates';

const RENAME_FAILED = 'Failed to rename profile. Please try again.';
const DELETE_FAILED = 'Failed to delete profile. Please try again.';
const DELETE_UNCONFIRMED = 'Could not check the deletion: the profile list did not load. Please try again.';
const deleteQuestion = (name: string) => `Delete the profile "${name}"? This cannot be undone.`;

function ProfileChooser() {
  const router = useRouter();
  const required = useSearchParams().get('required') === 'true';
  const [profiles, setProfiles] = useState<AppProfile[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let active = true;
    getProfiles()
      .then((list) => {
        if (active) setProfiles(list);
      })
      .catch((error) => console.error('Failed to fetch profiles', error))
      .finally(() => {
        if (active) setLoading(false);
      });
    return () => {
      active = false;
    };
  }, []);

  const activate = useActivateProfile();
  const edits = useProfileEdits();
  const listRef = useRef<HTMLDivElement>(null);
  // After a deletion the focus goes to the card that took the deleted one's place, the one before
  // it when it was the last, or the first template once none is left.
  const [focusAt, setFocusAt] = useState<number | null>(null);

  useEffect(() => {
    if (focusAt === null || loading) return;
    setFocusAt(null);
    const cards = listRef.current?.querySelectorAll<HTMLElement>('[data-testid=profile-select]') ?? [];
    const target = cards.length > 0 ? cards[Math.min(focusAt, cards.length - 1)] : listRef.current?.querySelector<HTMLElement>('section button');
    target?.focus();
  }, [focusAt, loading, profiles]);

  const rename = async (profile: AppProfile, name: string) => {
    const renamed = await edits.rename(profile.id, name).catch(() => null);
    if (!renamed) {
      window.alert(RENAME_FAILED);
      return false;
    }
    setProfiles((list) => list.map((item) => (item.id === renamed.id ? renamed : item)));
    return true;
  };

  // The list is asked for again, so that it shows what the service kept. Without an answer the
  // cards and the active profile stay as they were: a failed read is no empty list.
  const remove = async (profile: AppProfile, index: number) => {
    if (!(await ask(deleteQuestion(profile.name)))) return false;
    const wasActive = getActiveProfileId() === profile.id;
    let list: AppProfile[];
    try {
      await edits.remove(profile.id);
      list = await reloadProfiles();
    } catch (error) {
      console.error('Failed to fetch profiles', error);
      if (wasActive) edits.keep(profile);
      window.alert(DELETE_UNCONFIRMED);
      return false;
    }
    setProfiles(list);
    const kept = list.some((item) => item.id === profile.id);
    if (kept) {
      if (wasActive) edits.keep(profile);
      window.alert(DELETE_FAILED);
    } else {
      setFocusAt(index);
    }
    return !kept;
  };

  const enter = (profile: AppProfile) => {
    activate(profile);
    router.push('/app/dashboard');
  };

  const startFromTemplate = async (template: ProfileTemplate) => {
    setLoading(true);
    try {
      const created = await createProfile({ name: template.name, role: template.role, tags: template.tags });
      if (created) {
        enter(created);
        return;
      }
    } catch (error) {
      console.error('Failed to create profile', error);
    }
    setLoading(false);
  };

  if (loading) {
    return (
      <div className="py-24 flex justify-center">
        <Spinner className="text-accent" />
      </div>
    );
  }

  return (
    <div ref={listRef} className="max-w-4xl mx-auto py-8">
      {required && (
        <p className="mb-6 px-4 py-2 border border-amber-500/30 bg-amber-500/10 text-xs text-amber-400">
          Select an operator profile to enter the console
        </p>
      )}
      <span className="inline-block px-2 py-0.5 border border-white/[0.1] text-[10px] uppercase tracking-[0.2em] text-white/50">
        Profiles
      </span>
      <h1 className="mt-3 text-2xl font-semibold text-white">Select a Profile</h1>
      <p className="mt-1 text-sm text-white/50">Profiles tailor terminology, defaults, and audit templates to your workflow.</p>

      {profiles.length > 0 ? (
        <section className="mt-8">
          <h2 className="mb-3 text-[11px] uppercase tracking-[0.2em] text-white/40">Your Profiles</h2>
          <div className="grid gap-4 sm:grid-cols-2 lg:grid-cols-3">
            {profiles.map((profile, index) => (
              <ProfileCard
                key={profile.id}
                profile={profile}
                onSelect={() => enter(profile)}
                onRename={(name) => rename(profile, name)}
                onDelete={() => remove(profile, index)}
              />
            ))}
            <Link
              href="/app/profiles/new"
              className="flex flex-col items-center justify-center gap-2 min-h-40 border border-dashed border-white/[0.12] text-sm text-white/50 hover:border-accent/50 hover:text-white"
            >
              <Plus className="w-5 h-5" aria-hidden="true" />
              Create Custom
            </Link>
          </div>
          <button
            type="button"
            onClick={() => enter(profiles[0])}
            className="mt-6 text-xs text-accent hover:text-accent-400"
          >
            Use first profile →
          </button>
        </section>
      ) : (
        <section className="mt-8">
          <h2 className="mb-3 text-[11px] uppercase tracking-[0.2em] text-white/40">Quick Start Templates</h2>
          <div className="grid gap-4 sm:grid-cols-3">
            {QUICK_START_TEMPLATES.map((template) => (
              <button
                key={template.name}
                type="button"
                onClick={() => void startFromTemplate(template)}
                className="card text-left hover:border-accent/40"
              >
                <span className="w-8 h-8 flex items-center justify-center bg-accent/15 text-accent text-xs font-mono">
                  {template.mark}
                </span>
                <span className="mt-3 block text-sm font-semibold text-white">{template.name}</span>
                <span className="block text-xs text-white/50">{template.role}</span>
                <span className="mt-2 flex flex-wrap gap-1.5">
                  {template.tags.map((tag) => (
                    <span key={tag} className="px-1.5 py-0.5 text-[10px] border border-white/[0.08] text-white/50">
                      {tag}
                    </span>
                  ))}
                </span>
              </button>
            ))}
          </div>
          <Link href="/app/profiles/new" className={cn(consoleButtonClasses('ghost', 'md'), 'mt-6')}>
            Or create a custom profile
            <ArrowRight className="w-3.5 h-3.5" aria-hidden="true" />
          </Link>
        </section>
      )}
    </div>
  );
}

export default function ProfilesPage() {
  return (
    <Suspense fallback={null}>
      <ProfileChooser />
    </Suspense>
  );
}
