// Operator profiles: the `app_profiles` rows of the signed-in user, a short-lived list cache with
// one shared request, a per-profile cache, and the active profile's id in localStorage.
//
// Sign-out is a client-side navigation, so this module outlives a user: every cache belongs to
// the user id it was filled for and is dropped as soon as another user (or none) is signed in.

import type { SupabaseClient } from '@supabase/supabase-js';
import { createClient } from './supabase/client';

export interface AppProfile {
  id: string;
  user_id: string;
  name: string;
  role: string;
  tags: string[] | null;
  last_used: string | null;
  created_at: string;
}

export interface NewProfile {
  name: string;
  role: string;
  tags: string[];
}

export const ACTIVE_PROFILE_KEY = 'morv_active_profile';
export const CACHE_TTL_MS = 300_000;

interface Caches {
  owner: string | null;
  list: { profiles: AppProfile[]; storedAt: number } | null;
  pending: Promise<ListRead> | null;
  profiles: Map<string, { profile: AppProfile; timestamp: number }>;
}

const caches: Caches = { owner: null, list: null, pending: null, profiles: new Map() };

const client = (): SupabaseClient => createClient();

/** The signed-in user's id from the client's stored session (no request), or null. */
async function sessionUserId(): Promise<string | null> {
  try {
    const { data } = await client().auth.getSession();
    return data.session?.user?.id ?? null;
  } catch {
    return null;
  }
}

/** Makes the caches the given user's, dropping what another user left in them. */
function claimCaches(userId: string | null): void {
  if (caches.owner === userId) return;
  caches.owner = userId;
  caches.list = null;
  caches.pending = null;
  caches.profiles.clear();
}

function forgetList(): void {
  caches.list = null;
}

/** Empties every cache; for tests and for callers that know the data changed elsewhere. */
export function resetProfileCaches(): void {
  caches.owner = null;
  caches.list = null;
  caches.pending = null;
  caches.profiles.clear();
}

const fresh = (storedAt: number) => Date.now() - storedAt < CACHE_TTL_MS;
const nowIso = () => new Date().toISOString();

/** One list request: the rows, or after an error answer the list kept before (`failed` set). */
interface ListRead {
  profiles: AppProfile[];
  failed: boolean;
}

async function fetchProfileList(userId: string | null): Promise<ListRead> {
  try {
    const { data, error } = await client()
      .from('app_profiles')
      .select('*')
      .order('last_used', { ascending: false, nullsFirst: false })
      .order('created_at', { ascending: false });
    if (error) {
      console.error('Error fetching profiles:', error);
      // An error is never stored as an empty list: without an earlier list the next call asks again.
      const previous = caches.list?.profiles ?? [];
      if (caches.owner === userId && caches.list) caches.list = { profiles: previous, storedAt: Date.now() };
      return { profiles: previous, failed: true };
    }
    const profiles = (data as AppProfile[] | null) ?? [];
    if (caches.owner === userId) caches.list = { profiles, storedAt: Date.now() };
    return { profiles, failed: false };
  } catch (failure) {
    console.error('[Profiles] Error fetching profiles:', failure);
    if (caches.owner === userId) caches.list = null;
    throw failure;
  }
}

/** Starts a list request that later callers join until it ends. */
function startListRequest(userId: string | null): Promise<ListRead> {
  const request = fetchProfileList(userId);
  caches.pending = request;
  const forgetPending = () => {
    if (caches.pending === request) caches.pending = null;
  };
  void request.then(forgetPending, forgetPending);
  return request;
}

export async function getProfiles(): Promise<AppProfile[]> {
  const userId = await sessionUserId();
  claimCaches(userId);
  if (caches.list && fresh(caches.list.storedAt)) return caches.list.profiles;
  if (caches.pending) return caches.pending.then((read) => read.profiles);
  // The first caller gets an empty list on an outright failure; callers that joined get the failure.
  return startListRequest(userId).then(
    (read) => read.profiles,
    () => [],
  );
}

/**
 * The list as the service keeps it now, asked for anew (after a change, say): rejects when the
 * service answers no list, so that a failed read is never taken for an empty one.
 */
export async function reloadProfiles(): Promise<AppProfile[]> {
  const userId = await sessionUserId();
  claimCaches(userId);
  forgetList();
  const read = await startListRequest(userId);
  if (read.failed) throw new Error('The service answered no list of profiles');
  return read.profiles;
}

export async function getProfile(id: string): Promise<AppProfile | null> {
  const userId = await sessionUserId();
  claimCaches(userId);
  const cached = caches.profiles.get(id);
  if (cached && fresh(cached.timestamp)) return cached.profile;
  const { data, error } = await client().from('app_profiles').select('*').eq('id', id).single();
  if (error || !data) return null;
  const profile = data as AppProfile;
  if (caches.owner === userId) caches.profiles.set(id, { profile, timestamp: Date.now() });
  return profile;
}

export async function createProfile({ name, role, tags }: NewProfile): Promise<AppProfile | null> {
  const {
    data: { user },
  } = await client().auth.getUser();
  if (!user) return null;
  claimCaches(user.id);
  const { data, error } = await client()
    .from('app_profiles')
    .insert({ user_id: user.id, name, role, tags, last_used: nowIso() })
    .select()
    .single();
  if (error) {
    console.error('Error creating profile:', error);
    return null;
  }
  forgetList();
  return data as AppProfile;
}

export async function updateProfileLastUsed(id: string): Promise<void> {
  try {
    await client().from('app_profiles').update({ last_used: nowIso() }).eq('id', id);
  } finally {
    forgetList();
    caches.profiles.delete(id);
  }
}

/** Writes a new name; answers the written row, or null when the service refused it or has no such row. */
export async function renameProfile(id: string, name: string): Promise<AppProfile | null> {
  try {
    const { data, error } = await client().from('app_profiles').update({ name }).eq('id', id).select().single();
    if (error) {
      console.error('Error renaming profile:', error);
      return null;
    }
    return (data as AppProfile | null) ?? null;
  } finally {
    forgetList();
    caches.profiles.delete(id);
  }
}

export async function deleteProfile(id: string): Promise<void> {
  try {
    await client().from('app_profiles').delete().eq('id', id);
  } finally {
    forgetList();
    caches.profiles.delete(id);
    if (getActiveProfileId() === id) clearActiveProfile();
  }
}

/** Stores the active profile's id, without stamping its last use. */
export function rememberActiveProfile(id: string): void {
  try {
    window.localStorage.setItem(ACTIVE_PROFILE_KEY, id);
  } catch {
    // Without storage the choice lasts only for this call's navigation.
  }
}

export function setActiveProfile(id: string): void {
  rememberActiveProfile(id);
  void updateProfileLastUsed(id).catch(() => undefined);
}

export function getActiveProfileId(): string | null {
  try {
    return window.localStorage.getItem(ACTIVE_PROFILE_KEY);
  } catch {
    return null;
  }
}

/** The active profile, only when it belongs to the signed-in user. */
export async function getActiveProfile(): Promise<AppProfile | null> {
  const id = getActiveProfileId();
  if (!id) return null;
  const profile = await getProfile(id);
  if (!profile) return null;
  const userId = await sessionUserId();
  return profile.user_id === userId ? profile : null;
}

export function clearActiveProfile(): void {
  try {
    window.localStorage.removeItem(ACTIVE_PROFILE_KEY);
  } catch {
    // Nothing stored, nothing to clear.
  }
}

const SHORT_DATE = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

export function formatLastUsed(value: string | null | undefined, now: number = Date.now()): string {
  if (!value) return 'Never used';
  const time = new Date(value).getTime();
  const elapsed = now - time;
  const minutes = Math.floor(elapsed / 60_000);
  const hours = Math.floor(elapsed / 3_600_000);
  const days = Math.floor(elapsed / 86_400_000);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  if (hours < 24) return `${hours}h ago`;
  if (days < 7) return `${days}d ago`;
  return SHORT_DATE.format(new Date(time));
}
