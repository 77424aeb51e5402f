'use client';

import { useState, type FormEvent } from 'react';
import { Check, Copy, Link2, Mail, RefreshCw } from 'lucide-react';
import { OFFERED_ROLES, capitalise, inviteLink, type Organization, type OrganizationInvite, type OrganizationRole } from '@/lib/organization';
import { DeleteIconButton, copyText } from './controls';
import { useBusy } from './use-organization';

/** The invite panel's drafts and its last link: page state, so that they outlast a reload. */
export function useInvitePanel() {
  const [open, setOpen] = useState(false);
  const [email, setEmail] = useState('');
  const [role, setRole] = useState<OrganizationRole>('viewer');
  const [lastLink, setLastLink] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const { busy, submit } = useBusy();
  return {
    open,
    email,
    role,
    lastLink,
    copied,
    busy,
    setEmail,
    setRole,
    toggle: () => setOpen((shown) => !shown),
    close: () => setOpen(false),
    submit,
    clearLink: () => setLastLink(null),
    sent: (link: string) => {
      setLastLink(link);
      setEmail('');
    },
    copyLink: async () => {
      if (lastLink && (await copyText(lastLink))) {
        setCopied(true);
        setTimeout(() => setCopied(false), 2000);
      }
    },
  };
}

export type InvitePanelState = ReturnType<typeof useInvitePanel>;

export function InvitePanel({
  organization,
  panel,
  onSubmit,
}: {
  organization: Organization;
  panel: InvitePanelState;
  onSubmit: (event: FormEvent) => void;
}) {
  return (
    <form onSubmit={onSubmit} className="space-y-3 p-4 border border-white/[0.08]" aria-label="Invite member">
      <div className="grid sm:grid-cols-2 gap-3">
        <div className="space-y-1.5">
          <label htmlFor="invite-email" className="text-xs font-mono text-white/60">
            Email Address
          </label>
          <input
            id="invite-email"
            type="email"
            required
            className="input w-full"
            placeholder={organization.allowed_domain ? `user@${organization.allowed_domain}` : 'user@example.com'}
            value={panel.email}
            disabled={panel.busy}
            onChange={(event) => panel.setEmail(event.target.value)}
          />
        </div>
        <div className="space-y-1.5">
          <label htmlFor="invite-role" className="text-xs font-mono text-white/60">
            Role
          </label>
          <select
            id="invite-role"
            className="input w-full"
            value={panel.role}
            disabled={panel.busy}
            onChange={(event) => panel.setRole(event.target.value as OrganizationRole)}
          >
            {OFFERED_ROLES.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div className="flex gap-2">
        <button type="submit" className="btn btn-primary inline-flex items-center gap-1.5 px-3 py-1.5 text-xs" disabled={panel.busy}>
          <Mail size={14} aria-hidden="true" />
          {panel.busy ? 'Sending...' : 'Send Invite'}
        </button>
        <button type="button" className="btn btn-ghost px-3 py-1.5 text-xs" onClick={panel.close}>
          Cancel
        </button>
      </div>
      {panel.lastLink && (
        <div className="p-3 border border-signal-500/20 bg-signal-500/[0.06] space-y-2" data-testid="invite-sent">
          <p className="flex items-center gap-2 text-xs font-mono text-signal-400">
            <Check size={14} aria-hidden="true" />
            Invite sent!
          </p>
          <div className="flex items-center gap-2">
            <Link2 size={14} className="text-white/40" aria-hidden="true" />
            <input readOnly aria-label="Invite link" className="input flex-1 text-xs" value={panel.lastLink} />
            <button
              type="button"
              className="btn btn-secondary inline-flex items-center gap-1.5 px-3 py-1.5 text-xs"
              onClick={() => void panel.copyLink()}
            >
              {panel.copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
              {panel.copied ? 'Copied!' : 'Copy Link'}
            </button>
          </div>
          <p className="text-[11px] text-white/40">Share this link for users to join your organization</p>
        </div>
      )}
    </form>
  );
}

export function PendingInvitesCard({
  invites,
  onRefresh,
  onRevoke,
}: {
  invites: OrganizationInvite[];
  onRefresh: () => void;
  onRevoke: (invite: OrganizationInvite) => void;
}) {
  return (
    <div className="card space-y-4" data-testid="invites-card">
      <div className="flex items-center justify-between">
        <h3 className="flex items-center gap-2 text-sm font-semibold text-white">
          <Mail size={16} aria-hidden="true" />
          Pending Invites
        </h3>
        <button type="button" aria-label="Refresh invites" className="p-1.5 text-white/40 hover:text-white" onClick={onRefresh}>
          <RefreshCw size={14} aria-hidden="true" />
        </button>
      </div>
      <ul className="divide-y divide-white/[0.06]">
        {invites.map((invite) => (
          <li key={invite.id} className="flex items-center gap-3 py-3" data-testid="invite-row">
            <div className="flex-1 min-w-0">
              <p className="text-sm text-white truncate">{invite.email}</p>
              <p className="text-xs text-white/40">
                Invited as {capitalise(invite.role)} · Expires {new Date(invite.expires_at).toLocaleDateString()}
              </p>
            </div>
            <button
              type="button"
              className="btn btn-ghost inline-flex items-center gap-1.5 px-3 py-1.5 text-xs"
              onClick={() => void copyText(inviteLink(window.location.origin, invite.invite_token))}
            >
              <Copy size={14} aria-hidden="true" />
              Copy Link
            </button>
            <DeleteIconButton label={`Revoke invite for ${invite.email}`} onClick={() => onRevoke(invite)} />
          </li>
        ))}
      </ul>
    </div>
  );
}
