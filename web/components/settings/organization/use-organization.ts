'use client';

import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import type { ApiResult } from '@/lib/api-json';
import { createClient } from '@/lib/supabase/client';
import {
  isAdministrator,
  organizationApi,
  type Organization,
  type OrganizationInvite,
  type OrganizationMember,
  type OrganizationRole,
} from '@/lib/organization';

export const api = organizationApi();

/** What the page makes of a write's answer. Only the forms (create, invite) show the back end's
 *  reason for a refusal; every other failure, and a refusal without a reason, is a failure. */
export type WriteResult<T> = { kind: 'saved'; data: T } | { kind: 'refused'; reason: string } | { kind: 'failed' };

export function writeResult<T>(answer: ApiResult<T>, showsReason: boolean): WriteResult<T> {
  if (answer.ok) return { kind: 'saved', data: answer.data };
  if (showsReason && answer.error) return { kind: 'refused', reason: answer.error };
  return { kind: 'failed' };
}

/** The organization as the back end last answered it, its reload, and the one way a write's
 *  answer lands: saved reloads, a shown reason goes to an alert, a failure raises the notice. */
export function useOrganization() {
  const [organization, setOrganization] = useState<Organization | null>(null);
  const [members, setMembers] = useState<OrganizationMember[]>([]);
  const [invites, setInvites] = useState<OrganizationInvite[]>([]);
  const [loading, setLoading] = useState(true);
  const [userId, setUserId] = useState<string | null>(null);
  const [role, setRole] = useState<OrganizationRole | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [writeFailed, setWriteFailed] = useState(false);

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

  const settle = useCallback(
    <T>(answer: ApiResult<T>, { onSaved, showsReason = false }: { onSaved?: (data: T) => void; showsReason?: boolean } = {}) => {
      const result = writeResult(answer, showsReason);
      if (result.kind === 'saved') {
        onSaved?.(result.data);
        setWriteFailed(false);
        void reload();
      } else if (result.kind === 'refused') {
        window.alert(result.reason);
      } else {
        setWriteFailed(true);
      }
    },
    [reload],
  );

  return { organization, members, invites, loading, userId, role, loadFailed, writeFailed, reload, settle };
}

/** Runs a form's write, the form busy until the write has answered. */
export function useBusy() {
  const [busy, setBusy] = useState(false);
  const submit = (write: () => Promise<void>) => async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    try {
      await write();
    } finally {
      setBusy(false);
    }
  };
  return { busy, submit };
}
