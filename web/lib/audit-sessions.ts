'use client';

// The signed-in user's audit sessions, ten to a page, through SWR. The cache key carries the
// user id, so that one user's cached pages never answer for the next user of the window.

import useSWR from 'swr';
import { createClient } from './supabase/client';

export interface AuditSession {
  id: string;
  user_id: string;
  name: string | null;
  status: string;
  confidence: number | null;
  created_at: string;
}

export interface AuditSessionPage {
  data: AuditSession[];
  count: number;
}

export type AuditSessionsKey = readonly ['audit_sessions', string, number, number];

export const AUDIT_PAGE_SIZE = 10;

export async function fetchAuditSessions([, , page, pageSize]: AuditSessionsKey): Promise<AuditSessionPage> {
  const client = createClient();
  const {
    data: { user },
  } = await client.auth.getUser();
  if (!user) throw new Error('Not authenticated');
  const from = (page - 1) * pageSize;
  const { data, error, count } = await client
    .from('audit_sessions')
    .select('*', { count: 'exact' })
    .eq('user_id', user.id)
    .order('created_at', { ascending: false })
    // Rows of one instant need a fixed order, or the pages repeat some and skip others.
    .order('id', { ascending: false })
    .range(from, from + pageSize - 1);
  if (error) throw error;
  return { data: (data as AuditSession[] | null) ?? [], count: count ?? 0 };
}

/** `userId` null (not yet known) asks for nothing. */
export function useAuditSessions(userId: string | null, page = 1, pageSize = AUDIT_PAGE_SIZE) {
  const key: AuditSessionsKey | null = userId ? ['audit_sessions', userId, page, pageSize] : null;
  const { data, error, isLoading, mutate } = useSWR(key, fetchAuditSessions, {
    revalidateOnFocus: true,
    dedupingInterval: 5_000,
    keepPreviousData: true,
  });
  // SWR hands back the last page it showed while this key has none: never for an unknown user,
  // and never after this key's fetch failed, when those rows would pass for this page's.
  const shown = key && !error ? data : undefined;
  return {
    sessions: shown?.data ?? [],
    totalCount: shown?.count ?? 0,
    isLoading,
    isError: error,
    mutate,
  };
}

export function totalPages(totalCount: number, pageSize = AUDIT_PAGE_SIZE): number {
  return Math.ceil(totalCount / pageSize);
}

/** A page number kept within the pages that exist once the count is known (at least 1). */
export function clampPage(page: number, totalCount: number, pageSize = AUDIT_PAGE_SIZE): number {
  return Math.min(Math.max(1, page), Math.max(1, totalPages(totalCount, pageSize)));
}

export function showingText(page: number, totalCount: number, pageSize = AUDIT_PAGE_SIZE): string {
  return `Showing ${(page - 1) * pageSize + 1} to ${Math.min(pageSize * page, totalCount)} of ${totalCount} results`;
}

export function confidenceText(confidence: number | null | undefined): string {
  return confidence ? `${Math.round(confidence * 100)}%` : '—';
}
