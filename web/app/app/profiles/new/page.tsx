'use client';

import { useState, type FormEvent } from 'react';
import Link from 'next/link';
import { useRouter } from 'next/navigation';
import { ArrowLeft, Plus } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Card } from '@/components/ui/card';
import { useActivateProfile } from '@/components/workspace/ActiveProfileContext';
import { consoleButtonClasses } from '@/components/ui/button-classes';
import { createProfile } from '@/lib/profiles';
import { cn } from '@/lib/utils';
import { PROFILE_NAME_LABEL, PROFILE_NAME_PLACEHOLDER, TAG_CHOICES, WORKFLOW_PRESETS, isFilled } from '../templates';

const FAILED = 'Failed to create profile. Please try again.';

export default function NewProfilePage() {
  const router = useRouter();
  const activate = useActivateProfile();
  const [name, setName] = useState('');
  const [role, setRole] = useState('');
  const [tags, setTags] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const ready = isFilled(name) && isFilled(role);

  const toggleTag = (tag: string) =>
    setTags((current) => (current.includes(tag) ? current.filter((item) => item !== tag) : [...current, tag]));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!ready || busy) return;
    setBusy(true);
    try {
      const created = await createProfile({ name: name.trim(), role: role.trim(), tags });
      if (created) {
        activate(created);
        router.push('/app/dashboard');
        return;
      }
    } catch {
      // Reported to the user below.
    }
    window.alert(FAILED);
    setBusy(false);
  };

  return (
    <div className="max-w-2xl mx-auto py-8">
      <Link href="/app/profiles" className="inline-flex items-center gap-1.5 text-xs text-white/50 hover:text-white">
        <ArrowLeft className="w-3.5 h-3.5" aria-hidden="true" />
        Back to Profiles
      </Link>
      <div className="mt-4">
        <Badge variant="info">New Profile</Badge>
      </div>
      <h1 className="mt-3 text-2xl font-semibold text-white">Create Profile</h1>
      <p className="mt-1 text-sm text-white/50">Set up a new profile for your workflow.</p>

      <Card className="mt-6">
        <form onSubmit={submit} className="space-y-6">
          <div>
            <label htmlFor="profile-name" className="block mb-2 text-xs text-white/70">
              {PROFILE_NAME_LABEL}
            </label>
            <input
              id="profile-name"
              className="input w-full"
              value={name}
              autoFocus
              placeholder={PROFILE_NAME_PLACEHOLDER}
              onChange={(event) => setName(event.target.value)}
            />
          </div>
          <div>
            <span className="block mb-2 text-xs text-white/70">Workflow Type *</span>
            <div className="grid grid-cols-2 gap-2">
              {WORKFLOW_PRESETS.map((preset) => (
                <button
                  key={preset.role}
                  type="button"
                  aria-pressed={preset.role === role}
                  onClick={() => {
                    setRole(preset.role);
                    setTags(preset.tags.slice());
                  }}
                  className={cn(
                    'px-3 py-2 text-left text-xs border',
                    preset.role === role
                      ? 'border-accent bg-accent/10 text-accent'
                      : 'border-white/[0.08] text-white/60 hover:border-white/[0.2]',
                  )}
                >
                  {preset.role}
                </button>
              ))}
            </div>
            <input
              aria-label="Workflow type"
              className="input w-full mt-2"
              value={role}
              placeholder="Or type custom workflow..."
              onChange={(event) => setRole(event.target.value)}
            />
          </div>
          <div>
            <span className="block mb-2 text-xs text-white/70">Tags (optional)</span>
            <div className="flex flex-wrap gap-2">
              {TAG_CHOICES.map((tag) => {
                const selected = tags.includes(tag);
                return (
                  <button
                    key={tag}
                    type="button"
                    aria-pressed={selected}
                    onClick={() => toggleTag(tag)}
                    className={cn(
                      'px-2 py-1 text-[11px] border',
                      selected ? 'border-accent text-accent bg-accent/10' : 'border-white/[0.08] text-white/50',
                    )}
                  >
                    {selected && '✓ '}
                    {tag}
                  </button>
                );
              })}
            </div>
          </div>
          <div className="flex justify-end gap-3">
            <Link href="/app/profiles" className={consoleButtonClasses('ghost', 'md')}>
              Cancel
            </Link>
            <Button type="submit" variant="primary" disabled={!ready} isLoading={busy}>
              <Plus className="w-3.5 h-3.5" aria-hidden="true" />
              Create &amp; Enter Dashboard
            </Button>
          </div>
        </form>
      </Card>
    </div>
  );
}
