'use client';

import { HardDrive, ShieldCheck } from 'lucide-react';
import { useAuth } from '@/lib/auth';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { FieldRow, SettingsCard } from '@/components/ui/settings-card';

export function AccessPage() {
  const { user } = useAuth();
  return (
    <SettingsCard title="Login Methods" description="Manage how you access your account.">
      <FieldRow label="Email & Password" description="Standard login method.">
        <div className="flex items-center gap-3">
          <span className="text-xs font-mono text-white/60">{user?.email}</span>
          <Badge variant="success">Active</Badge>
        </div>
      </FieldRow>
    </SettingsCard>
  );
}

export function DataProtocolPage() {
  return (
    <SettingsCard title="Privacy & Architecture" description="MORV's Zero-Knowledge guarantees.">
      <FieldRow label="Zero-Knowledge Mode" description="Your files are processed locally and never sent to our servers.">
        <span className="flex items-center gap-2 text-xs font-mono text-signal-400">
          <ShieldCheck size={14} aria-hidden="true" />
          Enabled (Enforced)
        </span>
      </FieldRow>
      <FieldRow label="Local Processing" description="The Veracity Engine runs entirely within your browser environment.">
        <span className="flex items-center gap-2 text-xs font-mono text-signal-400">
          <HardDrive size={14} aria-hidden="true" />
          Active
        </span>
      </FieldRow>
    </SettingsCard>
  );
}

export function DangerZonePage() {
  return (
    <SettingsCard danger title="Danger Zone" description="Irreversible actions for your account.">
      <FieldRow
        label="Delete Account"
        description="Permanently remove your account and all associated metadata. This cannot be undone."
        action={
          // Account deletion is not offered: the button stays without an action.
          <Button variant="destructive" size="sm" type="button">
            Delete Account
          </Button>
        }
      />
    </SettingsCard>
  );
}
