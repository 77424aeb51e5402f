'use client';

import { isAdministrator, type OrganizationInvite, type OrganizationMember, type OrganizationRole } from '@/lib/organization';
import { ask } from '@/lib/ask';
import { FailureNotice } from './organization/controls';
import { CreateOrganizationCard, OrganizationCard, useOrganizationForm } from './organization/OrganizationCards';
import { InvitePanel, PendingInvitesCard, useInvitePanel } from './organization/Invitations';
import { MembersCard } from './organization/MembersCard';
import { api, useOrganization } from './organization/use-organization';

const LOAD_FAILED = 'Could not load the organization. What is shown may be out of date.';
const WRITE_FAILED = 'The change could not be saved.';

export function OrganizationPage() {
  const { organization, members, invites, loading, userId, role, loadFailed, writeFailed, reload, settle } = useOrganization();
  // The forms' drafts live here, above the loading placeholder, so that a reload keeps them.
  const createForm = useOrganizationForm();
  const editForm = useOrganizationForm();
  const invitePanel = useInvitePanel();

  const submitCreate = createForm.submit(async () => {
    settle(await api.create(createForm.fields()), { onSaved: createForm.close, showsReason: true });
  });

  const submitEdit = editForm.submit(async () => {
    settle(await api.edit(editForm.fields()), { onSaved: editForm.close });
  });

  const submitInvite = invitePanel.submit(async () => {
    invitePanel.clearLink();
    settle(await api.invite(invitePanel.email, invitePanel.role), { onSaved: invitePanel.sent, showsReason: true });
  });

  const changeRole = async (member: OrganizationMember, nextRole: OrganizationRole) => {
    settle(await api.changeRole(String(member.id), nextRole));
  };

  const removeMember = async (member: OrganizationMember) => {
    if (!(await ask('Remove this member from the organization?'))) return;
    settle(await api.removeMember(String(member.id)));
  };

  const revokeInvite = async (invite: OrganizationInvite) => {
    settle(await api.revokeInvite(String(invite.id)));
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
        <CreateOrganizationCard form={createForm} onSubmit={submitCreate} />
      </div>
    );
  }

  const admin = isAdministrator(role);

  return (
    <div className="space-y-6">
      {notices}
      <OrganizationCard organization={organization} admin={admin} form={editForm} onSubmit={submitEdit} />
      <MembersCard
        members={members}
        userId={userId}
        admin={admin}
        invitePanel={admin && invitePanel.open && <InvitePanel organization={organization} panel={invitePanel} onSubmit={submitInvite} />}
        onToggleInvite={invitePanel.toggle}
        onChangeRole={(member, nextRole) => void changeRole(member, nextRole)}
        onRemove={(member) => void removeMember(member)}
      />
      {admin && invites.length > 0 && (
        <PendingInvitesCard invites={invites} onRefresh={() => void reload()} onRevoke={(invite) => void revokeInvite(invite)} />
      )}
    </div>
  );
}
