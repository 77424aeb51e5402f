// The organization endpoints of the back-end service, each answer checked for its shape.
import { apiUrl } from './config';
import { isRecord, jsonBody, requestJson, type ApiResult } from './api-json';

export type OrganizationRole = 'viewer' | 'editor' | 'approver' | 'admin' | 'owner';

export const OFFERED_ROLES: ReadonlyArray<{ value: Exclude<OrganizationRole, 'owner'>; label: string }> = [
  { value: 'viewer', label: 'Viewer' },
  { value: 'editor', label: 'Editor' },
  { value: 'approver', label: 'Approver' },
  { value: 'admin', label: 'Admin' },
];

export interface Organization {
  name: string;
  member_count: number;
  allowed_domain: string | null;
}

export interface MemberProfile {
  full_name?: string | null;
  email?: string | null;
  avatar_url?: string | null;
}

export interface OrganizationMember {
  id: string;
  user_id: string;
  role: OrganizationRole;
  profiles: MemberProfile | null;
}

export interface OrganizationInvite {
  id: string;
  email: string;
  role: OrganizationRole;
  expires_at: string;
  invite_token: string;
}

export interface OrganizationFields {
  name: string;
  allowed_domain: string | null;
}

const isOrganization = (value: unknown): value is Organization =>
  isRecord(value) && typeof value.name === 'string';

const hasOrganization = (value: unknown): value is { organization: Organization | null } =>
  isRecord(value) && (value.organization === null || isOrganization(value.organization));

const isMember = (value: unknown): value is OrganizationMember =>
  isRecord(value) &&
  (typeof value.id === 'string' || typeof value.id === 'number') &&
  typeof value.role === 'string' &&
  (value.profiles === null || value.profiles === undefined || isRecord(value.profiles));

const isInvite = (value: unknown): value is OrganizationInvite =>
  isRecord(value) && (typeof value.id === 'string' || typeof value.id === 'number') && typeof value.email === 'string';

// A missing list key counts as an empty list; a list of anything else is no answer at all.
const listOf =
  <T>(key: string, isItem: (value: unknown) => value is T) =>
  (value: unknown): value is Record<string, T[] | undefined> =>
    isRecord(value) && (value[key] === undefined || (Array.isArray(value[key]) && (value[key] as unknown[]).every(isItem)));

const isSuccess = (value: unknown): value is { success: true } => isRecord(value) && value.success === true;
const hasInviteLink = (value: unknown): value is { invite_link: string } =>
  isRecord(value) && typeof value.invite_link === 'string';

const ORGANIZATION = '/api/organization';
const MEMBERS = '/api/organization/members';
const INVITES = '/api/organization/invites';

/** The body of create and edit: an empty domain draft is sent as null. */
export function organizationFields(name: string, domain: string): OrganizationFields {
  return { name, allowed_domain: domain === '' ? null : domain };
}

export interface OrganizationApi {
  read(): Promise<ApiResult<Organization | null>>;
  create(fields: OrganizationFields): Promise<ApiResult<unknown>>;
  edit(fields: OrganizationFields): Promise<ApiResult<unknown>>;
  members(): Promise<ApiResult<OrganizationMember[]>>;
  changeRole(memberId: string, role: OrganizationRole): Promise<ApiResult<unknown>>;
  removeMember(memberId: string): Promise<ApiResult<unknown>>;
  invites(): Promise<ApiResult<OrganizationInvite[]>>;
  invite(email: string, role: OrganizationRole): Promise<ApiResult<string>>;
  revokeInvite(inviteId: string): Promise<ApiResult<unknown>>;
}

function mapData<T, U>(result: ApiResult<T>, map: (data: T) => U): ApiResult<U> {
  return result.ok ? { ok: true, status: result.status, data: map(result.data) } : result;
}

export function organizationApi(fetcher: typeof fetch = (...args) => fetch(...args)): OrganizationApi {
  const call = <T>(path: string, init: RequestInit, check: (value: unknown) => value is T) =>
    requestJson(apiUrl(path), init, check, fetcher);
  return {
    read: async () => mapData(await call(ORGANIZATION, { method: 'GET' }, hasOrganization), (body) => body.organization),
    create: (fields) => call(ORGANIZATION, { method: 'POST', ...jsonBody(fields) }, isRecord),
    edit: (fields) => call(ORGANIZATION, { method: 'PATCH', ...jsonBody(fields) }, hasOrganization),
    members: async () =>
      mapData(await call(MEMBERS, { method: 'GET' }, listOf('members', isMember)), (body) => body.members ?? []),
    changeRole: (memberId, role) =>
      call(MEMBERS, { method: 'PATCH', ...jsonBody({ member_id: memberId, role }) }, isSuccess),
    removeMember: (memberId) =>
      call(`${MEMBERS}?member_id=${encodeURIComponent(memberId)}`, { method: 'DELETE' }, isSuccess),
    invites: async () =>
      mapData(await call(INVITES, { method: 'GET' }, listOf('invites', isInvite)), (body) => body.invites ?? []),
    invite: async (email, role) =>
      mapData(
        await call(INVITES, { method: 'POST', ...jsonBody({ email, role, send_email: true }) }, hasInviteLink),
        (body) => body.invite_link,
      ),
    revokeInvite: (inviteId) =>
      call(`${INVITES}?invite_id=${encodeURIComponent(inviteId)}`, { method: 'DELETE' }, isSuccess),
  };
}

/** "3 members", "1 member"; then " · @domain" when invitations are restricted. */
export function memberSummary(organization: Organization): string {
  const count = organization.member_count;
  const word = count === 1 ? 'member' : 'members';
  const domain = organization.allowed_domain ? ` · @${organization.allowed_domain}` : '';
  return `${count} ${word}${domain}`;
}

export function memberName(member: OrganizationMember): string {
  const profile = member.profiles;
  return profile?.full_name || profile?.email || '';
}

export function memberInitial(member: OrganizationMember): string {
  const profile = member.profiles;
  const source = profile?.full_name || profile?.email || '';
  return source === '' ? '?' : source.charAt(0).toUpperCase();
}

export function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function isAdministrator(role: OrganizationRole | null): boolean {
  return role === 'admin' || role === 'owner';
}

export function inviteLink(origin: string, token: string): string {
  return `${origin}/invite/${token}`;
}
