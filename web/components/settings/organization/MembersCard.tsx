'use client';

import type { ReactNode } from 'react';
import { Crown, Shield, UserPlus, Users } from 'lucide-react';
import { OFFERED_ROLES, capitalise, memberName, type OrganizationMember, type OrganizationRole } from '@/lib/organization';
import { cn } from '@/lib/utils';
import { MemberAvatar } from '../MemberAvatar';
import { DeleteIconButton } from './controls';

function RoleControl({
  member,
  name,
  editable,
  onChangeRole,
}: {
  member: OrganizationMember;
  name: string;
  editable: boolean;
  onChangeRole: (member: OrganizationMember, role: OrganizationRole) => void;
}) {
  if (member.role === 'owner') {
    return (
      <span className="badge badge-warning inline-flex items-center gap-1">
        <Crown size={12} aria-hidden="true" />
        Owner
      </span>
    );
  }
  if (editable) {
    // Bound to the listed role: a refused change leaves the old one showing.
    return (
      <select
        aria-label={`Role of ${name || 'member'}`}
        className="input text-xs py-1"
        value={member.role}
        onChange={(event) => onChangeRole(member, event.target.value as OrganizationRole)}
      >
        {OFFERED_ROLES.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    );
  }
  return (
    <span className={cn('badge inline-flex items-center gap-1', member.role === 'admin' ? 'badge-info' : 'badge-muted')}>
      {member.role === 'admin' && <Shield size={12} aria-hidden="true" />}
      {capitalise(member.role)}
    </span>
  );
}

export function MembersCard({
  members,
  userId,
  admin,
  invitePanel,
  onToggleInvite,
  onChangeRole,
  onRemove,
}: {
  members: OrganizationMember[];
  userId: string | null;
  admin: boolean;
  /** The invite panel, shown under the head while it is open. */
  invitePanel: ReactNode;
  onToggleInvite: () => void;
  onChangeRole: (member: OrganizationMember, role: OrganizationRole) => void;
  onRemove: (member: OrganizationMember) => void;
}) {
  return (
    <div className="card space-y-4" data-testid="members-card">
      <div className="flex items-center justify-between">
        <h3 className="flex items-center gap-2 text-sm font-semibold text-white">
          <Users size={16} aria-hidden="true" />
          Team Members
        </h3>
        {admin && (
          <button type="button" className="btn btn-primary inline-flex items-center gap-1.5 px-3 py-1.5 text-xs" onClick={onToggleInvite}>
            <UserPlus size={14} aria-hidden="true" />
            Invite Member
          </button>
        )}
      </div>

      {invitePanel}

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
              <RoleControl member={member} name={name} editable={admin && !own} onChangeRole={onChangeRole} />
              {admin && !owner && !own && <DeleteIconButton label={`Remove ${name || 'member'}`} onClick={() => onRemove(member)} />}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
