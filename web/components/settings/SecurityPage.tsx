'use client';

import { useState, type FormEvent } from 'react';
import { AlertCircle, CheckCircle2, Key, LogOut } from 'lucide-react';
import { useAuth } from '@/lib/auth';
import { passwordStrength } from '@/lib/login';
import { passwordChangeError } from '@/lib/settings-rules';
import { createClient } from '@/lib/supabase/client';
import { Button } from '@/components/ui/button';
import { FieldRow, SettingsCard } from '@/components/ui/settings-card';
import { Spinner } from '@/components/ui/spinner';
import { StrengthMeter } from './StrengthMeter';

function PasswordField({
  id,
  label,
  placeholder,
  autoComplete,
  value,
  disabled,
  onChange,
}: {
  id: string;
  label: string;
  placeholder: string;
  autoComplete: string;
  value: string;
  disabled: boolean;
  onChange: (value: string) => void;
}) {
  return (
    <div className="space-y-1.5">
      <label htmlFor={id} className="text-xs font-mono text-white/60 uppercase tracking-wider">
        {label}
      </label>
      <input
        id={id}
        type="password"
        className="input w-full"
        placeholder={placeholder}
        autoComplete={autoComplete}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  );
}

export function SecurityPage() {
  const { user, logout } = useAuth();
  const email = user?.email ?? '';
  const [formOpen, setFormOpen] = useState(false);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState('');
  const [passwordUpdated, setPasswordUpdated] = useState(false);
  const strength = passwordStrength(next);

  const clearTexts = () => {
    setCurrent('');
    setNext('');
    setConfirm('');
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError('');
    setPasswordUpdated(false);
    const problem = passwordChangeError({ current, next, confirm });
    if (problem) {
      setError(problem);
      return;
    }
    setSubmitting(true);
    try {
      const client = createClient();
      const { error: signInError } = await client.auth.signInWithPassword({ email, password: current });
      if (signInError) {
        setError('Current password is incorrect');
        return;
      }
      const { error: updateError } = await client.auth.updateUser({ password: next });
      if (updateError) {
        setError(updateError.message);
        return;
      }
      setPasswordUpdated(true);
      clearTexts();
      setFormOpen(false);
    } catch {
      setError('An unexpected error occurred');
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <>
      <SettingsCard title="Password & Authentication" description="Manage how you sign in to your account.">
        {passwordUpdated && (
          <div role="status" className="flex items-start gap-3 p-3 border border-signal-500/20 bg-signal-500/[0.06]">
            <CheckCircle2 className="w-4 h-4 text-signal-400 mt-0.5" aria-hidden="true" />
            <div>
              <p className="text-xs font-mono font-semibold text-signal-400">Password Updated</p>
              <p className="text-xs text-white/50">Credentials have been changed. Session preserved.</p>
            </div>
          </div>
        )}
        {!formOpen ? (
          <FieldRow
            label="Password"
            description="Last changed recently. Update your password to keep your account secure."
            action={
              <Button
                variant="secondary"
                size="sm"
                onClick={() => {
                  setFormOpen(true);
                  setPasswordUpdated(false);
                  setError('');
                }}
              >
                Change Password
              </Button>
            }
          >
            <span className="flex items-center gap-2 text-white/40 font-mono text-sm">
              <Key size={14} aria-hidden="true" />
              {'•'.repeat(13)}
            </span>
          </FieldRow>
        ) : (
          <form onSubmit={submit} noValidate className="space-y-4" aria-label="Change password">
            {error && (
              <div role="alert" className="flex items-center gap-2 p-3 border border-crimson-500/20 bg-crimson-500/[0.06] text-xs text-crimson-400">
                <AlertCircle size={14} aria-hidden="true" />
                {error}
              </div>
            )}
            <PasswordField
              id="current-password"
              label="Current Password"
              placeholder="Enter current password"
              autoComplete="current-password"
              value={current}
              disabled={submitting}
              onChange={setCurrent}
            />
            <div>
              <PasswordField
                id="new-password"
                label="New Password"
                placeholder="Enter new password"
                autoComplete="new-password"
                value={next}
                disabled={submitting}
                onChange={setNext}
              />
              {strength && <StrengthMeter strength={strength} />}
              <p className="text-[11px] text-white/30 mt-1.5">Must be at least 8 characters with letters and numbers</p>
            </div>
            <PasswordField
              id="confirm-password"
              label="Confirm New Password"
              placeholder="Confirm new password"
              autoComplete="new-password"
              value={confirm}
              disabled={submitting}
              onChange={setConfirm}
            />
            <div className="flex items-center gap-2">
              <Button type="submit" size="sm" disabled={submitting}>
                {submitting && <Spinner />}
                {submitting ? 'Updating...' : 'Update Password'}
              </Button>
              <Button
                type="button"
                variant="ghost"
                size="sm"
                disabled={submitting}
                onClick={() => {
                  setFormOpen(false);
                  clearTexts();
                  setError('');
                }}
              >
                Cancel
              </Button>
            </div>
          </form>
        )}
      </SettingsCard>
      <SettingsCard title="Active Sessions" description="Manage devices currently logged into your account.">
        <FieldRow
          label={
            <span className="flex items-center gap-2">
              <span className="w-2 h-2 bg-signal-500" aria-hidden="true" />
              Current Session
            </span>
          }
          description="Active"
          action={
            <Button variant="ghost" size="sm" className="text-crimson-400" onClick={() => void logout()}>
              <LogOut size={14} aria-hidden="true" />
              Sign Out
            </Button>
          }
        />
      </SettingsCard>
    </>
  );
}
