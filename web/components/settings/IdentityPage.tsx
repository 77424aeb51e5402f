'use client';

import { useEffect, useState } from 'react';
import { Check } from 'lucide-react';
import { useAuth } from '@/lib/auth';
import { createClient } from '@/lib/supabase/client';
import { filterUsername, USERNAME_PATTERN } from '@/lib/settings-rules';
import { cn } from '@/lib/utils';
import { Button } from '@/components/ui/button';
import { FieldRow, SettingsCard } from '@/components/ui/settings-card';
import { Spinner } from '@/components/ui/spinner';

interface LoadedProfile {
  username: string | null;
  full_name: string | null;
}

type Message = { type: 'success' | 'error'; text: string } | null;

export function IdentityPage() {
  const { user } = useAuth();
  const userId = user?.id ?? null;
  if (!userId) {
    return (
      <div className="flex justify-center py-16" data-testid="identity-loading">
        <Spinner className="text-accent" />
      </div>
    );
  }
  // Keyed on the id, not the user object: another user (a sign-in in another tab) starts from
  // empty, loading fields, while a token refresh, which hands out a new object for the same
  // user, keeps unsaved edits.
  return <IdentityForm key={userId} userId={userId} email={user?.email ?? ''} />;
}

function IdentityForm({ userId, email }: { userId: string; email: string }) {
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [profile, setProfile] = useState<LoadedProfile | null>(null);
  const [username, setUsername] = useState('');
  const [fullName, setFullName] = useState('');
  const [message, setMessage] = useState<Message>(null);

  useEffect(() => {
    let current = true;
    (async () => {
      try {
        const { data } = await createClient()
          .from('profiles')
          .select('username, full_name')
          .eq('id', userId)
          .single();
        if (!current) return;
        if (data) {
          const row = data as LoadedProfile;
          setProfile({ username: row.username ?? null, full_name: row.full_name ?? null });
          setUsername(row.username ?? '');
          setFullName(row.full_name ?? '');
        }
      } catch {
        // A failed read leaves the fields empty and Save disabled.
      } finally {
        if (current) setLoading(false);
      }
    })();
    return () => {
      current = false;
    };
  }, [userId]);

  const changed =
    profile !== null && (username !== (profile.username ?? '') || fullName !== (profile.full_name ?? ''));
  const canSave = changed && !saving;

  const save = async () => {
    setSaving(true);
    setMessage(null);
    try {
      if (!USERNAME_PATTERN.test(username)) {
        setMessage({ type: 'error', text: 'Invalid username.' });
        return;
      }
      const { data, error } = await createClient()
        .from('profiles')
        .update({ username, full_name: fullName, updated_at: new Date().toISOString() })
        .eq('id', userId)
        .select('id');
      if (error) {
        const text =
          error.code === '23505' ? 'Username is already taken.' : error.message || 'Failed to update profile.';
        setMessage({ type: 'error', text });
        return;
      }
      // An update that reached no row saved nothing.
      if (!Array.isArray(data) || data.length === 0) {
        setMessage({ type: 'error', text: 'Failed to update profile.' });
        return;
      }
      setMessage({ type: 'success', text: 'Profile updated successfully.' });
      setProfile({ username, full_name: fullName });
    } catch {
      setMessage({ type: 'error', text: 'Failed to update profile.' });
    } finally {
      setSaving(false);
    }
  };

  return (
    <>
      <SettingsCard
        title="Public Profile"
        description="This information will be displayed on your certificates and audit records."
        footer={
          <div className="flex items-center justify-between w-full gap-4">
            <p
              role={message ? 'status' : undefined}
              data-testid="profile-message"
              className={cn('text-xs font-mono', message?.type === 'success' ? 'text-signal-400' : 'text-crimson-400')}
            >
              {message?.text}
            </p>
            <Button size="sm" onClick={save} disabled={!canSave}>
              {saving ? <Spinner /> : <Check size={14} aria-hidden="true" />}
              Save Changes
            </Button>
          </div>
        }
      >
        <FieldRow label="Username" description="Unique identity for your account. URL-safe, lowercase.">
          <input
            className="input w-full sm:w-64"
            aria-label="Username"
            placeholder="username"
            value={username}
            disabled={loading}
            onChange={(event) => setUsername(filterUsername(event.target.value))}
          />
        </FieldRow>
        <FieldRow label="Display Name" description="Your full name as it appears on certificates.">
          <input
            className="input w-full sm:w-64"
            aria-label="Display Name"
            placeholder="John Doe"
            value={fullName}
            disabled={loading}
            onChange={(event) => setFullName(event.target.value)}
          />
        </FieldRow>
      </SettingsCard>
      <SettingsCard title="Contact Information">
        <FieldRow label="Email Address" description="The primary contact address of your account.">
          <div className="flex items-center gap-3">
            <div className="input w-full sm:w-64 text-white/60 select-all" aria-label="Email Address" aria-readonly="true">
              {email}
            </div>
            <Button variant="ghost" size="sm" disabled className="opacity-50">
              Change
            </Button>
          </div>
        </FieldRow>
      </SettingsCard>
    </>
  );
}
