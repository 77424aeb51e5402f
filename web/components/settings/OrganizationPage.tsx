'use client';

import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import {
  Building2,
  Check,
  Copy,
  Crown,
  Link2,
  Mail,
  Pen,
  RefreshCw,
  Shield,
  Trash2,
  UserPlus,
  Users,
} from 'lucide-react';
import type { ApiResult } from '@/lib/api-json';
import { createClient } from '@/lib/supabase/client';
import {
  OFFERED_ROLES,
  capitalise,
  inviteLink,
  isAdministrator,
  memberName,
  memberSummary,
  organizationApi,
  organizationFields,
  type Organization,
  type OrganizationInvite,
  type OrganizationMember,
  type OrganizationRole,
} from '@/lib/organization';
import { cn } from '@/lib/utils';
import { MemberAvatar } from './MemberAvatar';

const api = organizationApi();

const LOAD_FAILED = 'Could not load the organization. What is shown may be out of date.';
const WRITE_FAILED = 'The change could not be saved.';
const DOMAIN_PLACEHOLDER = 'example.com';

// The desktop window's confirm answers with a promise; a browser's answers at once. Both are awaited.
async function ask(question: string): Promise<boolean> {
  return Boolean(await (window.confirm(question) as boolean | Promise<boolean>));
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

function DomainInput({ value, onChange, disabled }: { value: string; onChange: (value: string) => void; disabled: boolean }) {
  return (
    <div className="flex items-stretch">
      <span className="px-3 flex items-center border border-r-0 border-white/[0.12] text-white/40 font-mono text-sm">@</span>
      <input
        id="org-domain"
        className="input flex-1"
        placeholder={DOMAIN_PLACEHOLDER}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  );
}

function FailureNotice({ testId, children }: { testId: string; children: ReactNode }) {
  return (
    <p role="alert" data-testid={testId} className="text-xs font-mono text-crimson-400 border border-crimson-500/20 bg-crimson-500/[0.06] p-3">
      {children}
    </p>
  );
}

function DeleteIconButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" aria-label={label} className="p-1.5 text-white/40 hover:text-crimson-400" onClick={onClick}>
      <Trash2 size={14} aria-hidden="true" />
    </button>
  );
}

export function OrganizationPage() {
  const [organization, setOrganization] = useState<Organization | null>(null);
  const [members, setMembers] = useState<OrganizationMember[]>([]);
  const [invites, setInvites] = useState<OrganizationInvite[]>([]);
  const [loading, setLoading] = useState(true);
  const [userId, setUserId] = useState<string | null>(null);
  const [role, setRole] = useState<OrganizationRole | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [writeFailed, setWriteFailed] = useState(false);

  const [createOpen, setCreateOpen] = useState(false);
  const [createName, setCreateName] = useState('');
  const [createDomain, setCreateDomain] = useState('');
  const [createBusy, setCreateBusy] = useState(false);

  const [inviteOpen, setInviteOpen] = useState(false);
  const [inviteEmail, setInviteEmail] = useState('');
  const [inviteRole, setInviteRole] = useState<OrganizationRole>('viewer');
  const [inviteBusy, setInviteBusy] = useState(false);
  const [lastLink, setLastLink] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  const [editOpen, setEditOpen] = useState(false);
  const [editName, setEditName] = useState('');
  const [editDomain, setEditDomain] = useState('');
  const [editBusy, setEditBusy] = useState(false);

  // Reloads overlap; only the latest one may store what it read.
  const reloadSerial = useRef(0);

  const reload = useCallback(async () => {
    const serial = ++reloadSerial.current;
    const current = () => serial === reloadSerial.current;
    setLoading(true);
    try {
      const { data } = await createClient().auth.getUser();
      if (!current()) return;
      const id = data.user?.id ?? null;
      if (id) setUserId(id);
      const read = await api.read();
      if (!current()) return;
      if (!read.ok) throw new Error(`organization read failed (${read.status})`);
      const nextOrganization = read.data;
      if (!nextOrganization) {
        setOrganization(null);
        setLoadFailed(false);
        return;
      }
      const memberList = await api.members();
      if (!current()) return;
      if (!memberList.ok) throw new Error(`member list failed (${memberList.status})`);
      const myRole = memberList.data.find((member) => member.user_id === id)?.role ?? null;
      let inviteList: OrganizationInvite[] | null = null;
      if (isAdministrator(myRole)) {
        const answer = await api.invites();
        if (!current()) return;
        if (!answer.ok) throw new Error(`invite list failed (${answer.status})`);
        inviteList = answer.data;
      }
      setOrganization(nextOrganization);
      setMembers(memberList.data);
      setRole(myRole);
      if (inviteList) setInvites(inviteList);
      setLoadFailed(false);
    } catch (error) {
      console.error('Error fetching org data:', error);
      if (current()) setLoadFailed(true);
    } finally {
      if (current()) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  // A write that went through reloads; one that did not says so and leaves the page as it was.
  const afterWrite = async (ok: boolean) => {
    setWriteFailed(!ok);
    if (ok) await reload();
  };

  // A form's write: a refusal with a reason shows the reason, one without it the notice.
  const afterFormWrite = <T,>(result: ApiResult<T>, onSaved: (data: T) => void) => {
    if (result.ok) {
      onSaved(result.data);
      setWriteFailed(false);
      void reload();
    } else if (result.error) {
      window.alert(result.error);
    } else {
      setWriteFailed(true);
    }
  };

  // A form's submit: the form stays busy until its write has answered.
  const submitWith = (setBusy: (busy: boolean) => void, write: () => Promise<void>) => async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    try {
      await write();
    } finally {
      setBusy(false);
    }
  };

  const submitCreate = submitWith(setCreateBusy, async () => {
    afterFormWrite(await api.create(organizationFields(createName, createDomain)), () => setCreateOpen(false));
  });

  const submitEdit = submitWith(setEditBusy, async () => {
    const result = await api.edit(organizationFields(editName, editDomain));
    if (result.ok) setEditOpen(false);
    void afterWrite(result.ok);
  });

  const submitInvite = submitWith(setInviteBusy, async () => {
    setLastLink(null);
    afterFormWrite(await api.invite(inviteEmail, inviteRole), (link) => {
      setLastLink(link);
      setInviteEmail('');
    });
  });

  const copyLastLink = async () => {
    if (lastLink && (await copyText(lastLink))) {
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    }
  };

  const changeRole = async (member: OrganizationMember, nextRole: OrganizationRole) => {
    await afterWrite((await api.changeRole(String(member.id), nextRole)).ok);
  };

  const removeMember = async (member: OrganizationMember) => {
    if (!(await ask('Remove this member from the organization?'))) return;
    await afterWrite((await api.removeMember(String(member.id))).ok);
  };

  const revokeInvite = async (invite: OrganizationInvite) => {
    await afterWrite((await api.revokeInvite(String(invite.id))).ok);
  };

  const notices = (
    <>
      {loadFailed && <FailureNotice testId="org-load-failed">{LOAD_FAILED}</FailureNotice>}
      {writeFailed && <FailureNotice testId="org-write-failed">{WRITE_FAILED}</FailureNotice>}
    </>
  );

  if (loading) {
    return (
      <div className="border border-white/[0.12] p-6 space-y-3" data-testid="org-loading">
        <div className="h-4 w-1/3 bg-white/[0.06] animate-pulse" />
        <div className="h-4 w-2/3 bg-white/[0.06] animate-pulse" />
      </div>
    );
  }

  if (!organization) {
    return (
      <div className="space-y-4">
        {notices}
        <div className="card text-center space-y-4">
          <Building2 className="w-8 h-8 mx-auto text-accent" aria-hidden="true" />
          <h2 className="text-lg font-semibold text-white">Create Organization</h2>
          <p className="text-sm text-white/50">Set up your organization to invite team members and collaborate on audits.</p>
          {!createOpen ? (
            <button type="button" className="btn btn-primary inline-flex items-center gap-2 px-4 py-2 text-sm" onClick={() => setCreateOpen(true)}>
              <Building2 size={16} aria-hidden="true" />
              Create Organization
            </button>
          ) : (
            <form onSubmit={submitCreate} className="space-y-4 text-left max-w-md mx-auto" aria-label="Create organization">
              <div className="space-y-1.5">
                <label htmlFor="org-name" className="text-xs font-mono text-white/60">
                  Organization Name
                </label>
                <input
                  id="org-name"
                  className="input w-full"
                  required
                  placeholder="Acme Corporation"
                  value={createName}
                  disabled={createBusy}
                  onChange={(event) => setCreateName(event.target.value)}
                />
              </div>
              <div className="space-y-1.5">
                <label htmlFor="org-domain" className="text-xs font-mono text-white/60">
                  Allowed Email Domain <span className="text-white/30">(optional)</span>
                </label>
                <DomainInput value={createDomain} onChange={setCreateDomain} disabled={createBusy} />
                <p className="text-[11px] text-white/30">Only users with this email domain can be invited</p>
              </div>
              <FormActions busy={createBusy} label="Create Organization" busyLabel="Creating..." onCancel={() => setCreateOpen(false)} />
            </form>
          )}
        </div>
      </div>
    );
  }

  const admin = isAdministrator(role);

  return (
    <div className="space-y-6">
      {notices}
      <div className="card space-y-4" data-testid="org-card">
        <div className="flex items-center gap-4">
          <div className="w-10 h-10 flex items-center justify-center bg-accent/10 border border-accent/20">
            <Building2 size={18} className="text-accent" aria-hidden="true" />
          </div>
          <div className="flex-1 min-w-0">
            <h2 className="text-lg font-semibold text-white" data-testid="org-name">
              {organization.name}
            </h2>
            <p className="text-xs font-mono text-white/40" data-testid="org-summary">
              {memberSummary(organization)}
            </p>
          </div>
          {admin && !editOpen && (
            <button
              type="button"
              className="btn btn-ghost inline-flex items-center gap-1.5 px-3 py-1.5 text-xs"
              onClick={() => {
                setEditName(organization.name);
                setEditDomain(organization.allowed_domain ?? '');
                setEditOpen(true);
              }}
            >
              <Pen size={14} aria-hidden="true" />
              Edit
            </button>
          )}
        </div>
        {editOpen && (
          <form onSubmit={submitEdit} className="space-y-4" aria-label="Edit organization">
            <div className="space-y-1.5">
              <label htmlFor="org-edit-name" className="text-xs font-mono text-white/60">
                Organization Name
              </label>
              <input
                id="org-edit-name"
                className="input w-full"
                required
                value={editName}
                disabled={editBusy}
                onChange={(event) => setEditName(event.target.value)}
              />
            </div>
            <div className="space-y-1.5">
              <label htmlFor="org-domain" className="text-xs font-mono text-white/60">
                Allowed Email Domain
              </label>
              <DomainInput value={editDomain} onChange={setEditDomain} disabled={editBusy} />
            </div>
            <FormActions busy={editBusy} label="Save Changes" busyLabel="Saving..." onCancel={() => setEditOpen(false)} />
          </form>
        )}
      </div>

      <div className="card space-y-4" data-testid="members-card">
        <div className="flex items-center justify-between">
          <h3 className="flex items-center gap-2 text-sm font-semibold text-white">
            <Users size={16} aria-hidden="true" />
            Team Members
          </h3>
          {admin && (
            <button
              type="button"
              className="btn btn-primary inline-flex items-center gap-1.5 px-3 py-1.5 text-xs"
              onClick={() => setInviteOpen((open) => !open)}
            >
              <UserPlus size={14} aria-hidden="true" />
              Invite Member
            </button>
          )}
        </div>

        {admin && inviteOpen && (
          <form onSubmit={submitInvite} className="space-y-3 p-4 border border-white/[0.08]" aria-label="Invite member">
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
                  value={inviteEmail}
                  disabled={inviteBusy}
                  onChange={(event) => setInviteEmail(event.target.value)}
                />
              </div>
              <div className="space-y-1.5">
                <label htmlFor="invite-role" className="text-xs font-mono text-white/60">
                  Role
                </label>
                <select
                  id="invite-role"
                  className="input w-full"
                  value={inviteRole}
                  disabled={inviteBusy}
                  onChange={(event) => setInviteRole(event.target.value as OrganizationRole)}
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
              <button type="submit" className="btn btn-primary inline-flex items-center gap-1.5 px-3 py-1.5 text-xs" disabled={inviteBusy}>
                <Mail size={14} aria-hidden="true" />
                {inviteBusy ? 'Sending...' : 'Send Invite'}
              </button>
              <button type="button" className="btn btn-ghost px-3 py-1.5 text-xs" onClick={() => setInviteOpen(false)}>
                Cancel
              </button>
            </div>
            {lastLink && (
              <div className="p-3 border border-signal-500/20 bg-signal-500/[0.06] space-y-2" data-testid="invite-sent">
                <p className="flex items-center gap-2 text-xs font-mono text-signal-400">
                  <Check size={14} aria-hidden="true" />
                  Invite sent!
                </p>
                <div className="flex items-center gap-2">
                  <Link2 size={14} className="text-white/40" aria-hidden="true" />
                  <input readOnly aria-label="Invite link" className="input flex-1 text-xs" value={lastLink} />
                  <button type="button" className="btn btn-secondary inline-flex items-center gap-1.5 px-3 py-1.5 text-xs" onClick={copyLastLink}>
                    {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
                    {copied ? 'Copied!' : 'Copy Link'}
                  </button>
                </div>
                <p className="text-[11px] text-white/40">Share this link for users to join your organization</p>
              </div>
            )}
          </form>
        )}

        <ul className="divide-y divide-white/[0.06]">
          {members.map((member) => {
            const own = member.user_id === userId;
            const owner = member.role === 'owner';
            const name = memberName(member);
            return (
              <li key={member.id} className="flex items-center gap-3 py-3" data-testid="member-row" data-member-id={member.id}>
                <MemberAvatar member={member} />
                <div className="flex-1 min-w-0">
                  <p className="text-sm text-white truncate">
                    <span data-testid="member-name">{name}</span>
                    {own && <span className="text-white/40"> (you)</span>}
                  </p>
                  <p className="text-xs text-white/40 truncate">{member.profiles?.email}</p>
                </div>
                {owner ? (
                  <span className="badge badge-warning inline-flex items-center gap-1">
                    <Crown size={12} aria-hidden="true" />
                    Owner
                  </span>
                ) : admin && !own ? (
                  <select
                    aria-label={`Role of ${name || 'member'}`}
                    className="input text-xs py-1"
                    value={member.role}
                    onChange={(event) => void changeRole(member, event.target.value as OrganizationRole)}
                  >
                    {OFFERED_ROLES.map((option) => (
                      <option key={option.value} value={option.value}>
                        {option.label}
                      </option>
                    ))}
                  </select>
                ) : (
                  <span
                    className={cn(
                      'badge inline-flex items-center gap-1',
                      member.role === 'admin' ? 'badge-info' : 'badge-muted',
                    )}
                  >
                    {member.role === 'admin' && <Shield size={12} aria-hidden="true" />}
                    {capitalise(member.role)}
                  </span>
                )}
                {admin && !owner && !own && (
                  <DeleteIconButton label={`Remove ${name || 'member'}`} onClick={() => void removeMember(member)} />
                )}
              </li>
            );
          })}
        </ul>
      </div>

      {admin && invites.length > 0 && (
        <div className="card space-y-4" data-testid="invites-card">
          <div className="flex items-center justify-between">
            <h3 className="flex items-center gap-2 text-sm font-semibold text-white">
              <Mail size={16} aria-hidden="true" />
              Pending Invites
            </h3>
            <button type="button" aria-label="Refresh invites" className="p-1.5 text-white/40 hover:text-white" onClick={() => void reload()}>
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
                <DeleteIconButton label={`Revoke invite for ${invite.email}`} onClick={() => void revokeInvite(invite)} />
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

/** A form's submit button, which names the write while it runs, and its Cancel button. */
function FormActions({ busy, label, busyLabel, onCancel }: { busy: boolean; label: string; busyLabel: string; onCancel: () => void }) {
  return (
    <div className="flex gap-2">
      <button type="submit" className="btn btn-primary px-4 py-2 text-sm" disabled={busy}>
        {busy ? busyLabel : label}
      </button>
      <button type="button" className="btn btn-secondary px-4 py-2 text-sm" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}
