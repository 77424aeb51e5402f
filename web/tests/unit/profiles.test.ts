import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeTableClient, type Query } from './fake-table-client';

const fake = makeTableClient();
vi.mock('@/lib/supabase/client', () => ({ createClient: () => fake.client }));

const profiles = await import('@/lib/profiles');

const row = (id: string, userId = 'user-a') => ({
  id,
  user_id: userId,
  name: `Profile ${id}`,
  role: 'Reconciliation',
  tags: [],
  last_used: null,
  created_at: '2026-01-01T00:00:00.000Z',
});

const listQueries = () => fake.queries.filter((query) => query.calls.some(([name]) => name === 'order'));

beforeEach(() => {
  profiles.resetProfileCaches();
  fake.queries.length = 0;
  fake.state.userId = 'user-a';
  fake.state.answer = () => ({ data: [row('p1')], error: null });
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('formatLastUsed', () => {
  const now = Date.parse('2026-03-20T12:00:00.000Z');
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const minute = 60_000;
  const hour = 60 * minute;
  const day = 24 * hour;
  it.each([
    [null, 'Never used'],
    [ago(59_000), 'Just now'],
    [ago(minute), '1m ago'],
    [ago(59 * minute), '59m ago'],
    [ago(hour), '1h ago'],
    [ago(23 * hour + 59 * minute), '23h ago'],
    [ago(day), '1d ago'],
    [ago(6 * day + 23 * hour), '6d ago'],
    [ago(15 * day), 'Mar 5'],
    [ago(-hour), 'Just now'],
  ])('%s gives %s', (value, text) => {
    expect(profiles.formatLastUsed(value, now)).toBe(text);
  });
});

describe('getProfiles', () => {
  it('asks once for overlapping and repeated calls, and again once the list is 300,000 ms old', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const [first, second] = await Promise.all([profiles.getProfiles(), profiles.getProfiles()]);
    await profiles.getProfiles();
    expect(first).toEqual([row('p1')]);
    expect(second).toBe(first);
    expect(listQueries()).toHaveLength(1);
    const [query] = listQueries();
    expect(query.table).toBe('app_profiles');
    expect(query.calls).toEqual([
      ['select', '*'],
      ['order', 'last_used', { ascending: false, nullsFirst: false }],
      ['order', 'created_at', { ascending: false }],
    ]);
    vi.setSystemTime(Date.now() + 299_999);
    await profiles.getProfiles();
    expect(listQueries()).toHaveLength(1);
    vi.setSystemTime(Date.now() + 1);
    await profiles.getProfiles();
    expect(listQueries()).toHaveLength(2);
  });

  it('never caches an error answer as an empty list', async () => {
    fake.state.answer = () => ({ data: null, error: { message: 'refused' } });
    expect(await profiles.getProfiles()).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('Error fetching profiles:', { message: 'refused' });
    fake.state.answer = () => ({ data: [row('p1')], error: null });
    expect(await profiles.getProfiles()).toEqual([row('p1')]);
    expect(listQueries()).toHaveLength(2);
  });

  it('answers the older list on an error answer, and keeps it fresh', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    await profiles.getProfiles();
    vi.setSystemTime(Date.now() + 300_000);
    fake.state.answer = () => ({ data: null, error: { message: 'refused' } });
    expect(await profiles.getProfiles()).toEqual([row('p1')]);
    expect(await profiles.getProfiles()).toEqual([row('p1')]);
    expect(listQueries()).toHaveLength(2);
  });

  it('gives the first caller an empty list on an outright failure and a joined caller the failure', async () => {
    const failure = new Error('network down');
    fake.state.answer = () => Promise.reject(failure);
    const first = profiles.getProfiles();
    const joined = profiles.getProfiles();
    expect(await first).toEqual([]);
    await expect(joined).rejects.toBe(failure);
    expect(console.error).toHaveBeenCalledWith('[Profiles] Error fetching profiles:', failure);
    fake.state.answer = () => ({ data: [row('p2')], error: null });
    expect(await profiles.getProfiles()).toEqual([row('p2')]);
  });

  it('reloadProfiles asks anew every time, and rejects when the service answers no list', async () => {
    await profiles.getProfiles();
    expect(await profiles.reloadProfiles()).toEqual([row('p1')]);
    expect(listQueries()).toHaveLength(2);
    fake.state.answer = () => ({ data: null, error: { message: 'refused' } });
    await expect(profiles.reloadProfiles()).rejects.toThrow('The service answered no list of profiles');
    const failure = new Error('network down');
    fake.state.answer = () => Promise.reject(failure);
    await expect(profiles.reloadProfiles()).rejects.toBe(failure);
    fake.state.answer = () => ({ data: [], error: null });
    expect(await profiles.reloadProfiles()).toEqual([]);
  });

  it("never answers one user's cached list to the next user", async () => {
    await profiles.getProfiles();
    fake.state.userId = 'user-b';
    fake.state.answer = () => ({ data: [row('p9', 'user-b')], error: null });
    expect(await profiles.getProfiles()).toEqual([row('p9', 'user-b')]);
    expect(listQueries()).toHaveLength(2);
  });
});

describe('single profiles and the active profile', () => {
  const rowQueries = () => fake.queries.filter((query: Query) => query.calls.some(([name]) => name === 'single'));

  it('caches a row for five minutes and drops it when the profile is stamped', async () => {
    fake.state.answer = () => ({ data: row('p1'), error: null });
    await profiles.getProfile('p1');
    await profiles.getProfile('p1');
    expect(rowQueries()).toHaveLength(1);
    expect(rowQueries()[0].calls).toEqual([['select', '*'], ['eq', 'id', 'p1'], ['single']]);
    await profiles.updateProfileLastUsed('p1');
    await profiles.getProfile('p1');
    expect(rowQueries()).toHaveLength(2);
  });

  it('answers null for a row error and caches nothing', async () => {
    fake.state.answer = () => ({ data: null, error: { message: 'no rows' } });
    expect(await profiles.getProfile('p1')).toBeNull();
    fake.state.answer = () => ({ data: row('p1'), error: null });
    expect(await profiles.getProfile('p1')).toEqual(row('p1'));
  });

  it('activates through localStorage and stamps last_used', async () => {
    profiles.setActiveProfile('p1');
    expect(localStorage.getItem('morv_active_profile')).toBe('p1');
    await vi.waitFor(() => expect(fake.queries.some((query) => query.calls[0][0] === 'update')).toBe(true));
    const update = fake.queries.find((query) => query.calls[0][0] === 'update')!;
    expect((update.calls[0][1] as { last_used: string }).last_used).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(update.calls[1]).toEqual(['eq', 'id', 'p1']);
  });

  it("ignores an active profile of another user (the window's previous user)", async () => {
    localStorage.setItem('morv_active_profile', 'p1');
    fake.state.answer = () => ({ data: row('p1', 'user-a'), error: null });
    expect(await profiles.getActiveProfile()).toEqual(row('p1'));
    fake.state.userId = 'user-b';
    expect(await profiles.getActiveProfile()).toBeNull();
  });

  it('forgets the active id only when the active profile is deleted', async () => {
    localStorage.setItem('morv_active_profile', 'p1');
    await profiles.deleteProfile('p2');
    expect(localStorage.getItem('morv_active_profile')).toBe('p1');
    await profiles.deleteProfile('p1');
    expect(localStorage.getItem('morv_active_profile')).toBeNull();
  });

  it('creates a row for the signed-in user, or answers null without one', async () => {
    fake.state.answer = (query) => ({ data: { ...row('new'), ...(query.calls[0][1] as object) }, error: null });
    const created = await profiles.createProfile({ name: 'Desk', role: 'Audit Prep', tags: ['Risk'] });
    const insert = fake.queries.at(-1)!;
    expect(insert.calls[0][0]).toBe('insert');
    expect(insert.calls[0][1]).toMatchObject({ user_id: 'user-a', name: 'Desk', role: 'Audit Prep', tags: ['Risk'] });
    expect(created?.name).toBe('Desk');
    fake.state.userId = null;
    expect(await profiles.createProfile({ name: 'Desk', role: 'x', tags: [] })).toBeNull();
  });
});
