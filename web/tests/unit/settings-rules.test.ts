import { describe, expect, it, vi } from 'vitest';
import { filterUsername, isCurrentEntry, passwordChangeError } from '@/lib/settings-rules';
import { passwordStrength } from '@/lib/login';
import { rateMetric } from '@/lib/telemetry';
import { countRated, formatAggregateValue, formatSessionValue } from '@/lib/vitals-format';
import { inviteLink, memberInitial, memberName, memberSummary, organizationFields, type OrganizationMember } from '@/lib/organization';
import { requestJson, isRecord } from '@/lib/api-json';
import { randomId, timeLabel, isScrolledAway } from '@/components/demo/script';
import { currentFromReport, generateTOC } from '@/components/docs/toc';
import { calloutTitle } from '@/components/docs/Prose';
import { codeBlockLabel } from '@/components/docs/CodeBlock';
import { isCurrentDocsEntry } from '@/components/docs/DocsSidebar';

describe('username filter', () => {
  it.each([
    ['Alice', 'alice'],
    ['a b.c@d', 'abcd'],
    ['Ünïcode_ok-1', 'ncode_ok-1'],
    ['', ''],
  ])('%j becomes %j', (typed, kept) => expect(filterUsername(typed)).toBe(kept));
});

describe('password change checks', () => {
  const ok = { current: 'Old-pass-1', next: 'Newpass12', confirm: 'Newpass12' };
  it.each([
    [{ ...ok, current: '' , next: '' }, 'Current password is required'],
    [{ ...ok, next: '' }, 'New password is required'],
    [{ ...ok, next: 'Ab1', confirm: 'Ab1' }, 'Password must be at least 8 characters'],
    [{ current: 'Same-pass-1', next: 'Same-pass-1', confirm: 'x' }, 'New password must be different from current password'],
    [{ ...ok, confirm: 'Newpass13' }, 'Passwords do not match'],
    [{ ...ok, next: 'abcdefgh', confirm: 'abcdefgh' }, 'Please choose a stronger password'],
    [ok, ''],
  ])('%j → %j', (drafts, message) => expect(passwordChangeError(drafts)).toBe(message));

  it.each([
    ['abcdefgh', 'weak'],
    ['Abcdefg1', 'medium'],
    ['Abcdefghij1!x', 'strong'],
    ['', null],
  ])('strength of %j is %j', (text, strength) => expect(passwordStrength(text)).toBe(strength));
});

describe('current entries ignore a trailing slash and never match a prefix', () => {
  it.each([
    ['/app/settings/profile/', '/app/settings/profile', true],
    ['/app/settings/profile', '/app/settings/profile', true],
    ['/app/settings/profile/extra/', '/app/settings/profile', false],
    [null, '/app/settings/profile', false],
  ])('settings %j vs %j', (path, href, current) => expect(isCurrentEntry(path, href)).toBe(current));

  it.each([
    ['/docs/', '/docs', true],
    ['/docs', '/docs', true],
    ['/docs/api/', '/docs/api', true],
    ['/docs/api/', '/docs', false],
    ['/docs/installation/', '/docs', false],
  ])('docs %j vs %j', (path, href, current) => expect(isCurrentDocsEntry(path, href)).toBe(current));
});

describe('vitals', () => {
  it.each([
    ['CLS', 0.1, 'good'],
    ['CLS', 0.25, 'needs-improvement'],
    ['CLS', 0.251, 'poor'],
    ['FCP', 1800, 'good'],
    ['LCP', 2500, 'good'],
    ['LCP', 4000.1, 'poor'],
    ['TTFB', 800, 'good'],
    ['TTFB', 1800, 'needs-improvement'],
    ['INP', 200, 'good'],
    ['INP', 501, 'poor'],
  ])('%s %d is rated %s', (name, value, rating) => expect(rateMetric(name, value)).toBe(rating));

  it.each([
    ['CLS', 0.05, '0.050', '0.050'],
    ['LCP', 2499.6, '2500ms', '2500ms'],
    ['INP', 12.4, '12ms', '12ms'],
    ['custom', 12.345, '12.345', '12ms'],
    ['LCP', Number.NaN, '—', '—'],
    ['CLS', null, '—', '—'],
    ['FCP', '1200', '—', '—'],
    ['TTFB', Number.POSITIVE_INFINITY, '—', '—'],
  ])('%s %j shows %j in the session and %j in the history', (name, value, session, history) => {
    expect(formatSessionValue(name, value)).toBe(session);
    expect(formatAggregateValue(name, value)).toBe(history);
  });

  it('counts ratings, ignoring anything else', () => {
    const metrics = [{ metric_rating: 'good' }, { metric_rating: 'poor' }, { metric_rating: 'needs-improvement' }, {}, { metric_rating: 'good' }];
    expect(countRated(metrics, 'good')).toBe(2);
    expect(countRated(metrics, 'poor')).toBe(1);
    expect(countRated([{ metric_rating: 'needs-improvement' }], 'poor')).toBe(0);
  });
});

describe('organization helpers', () => {
  it.each([
    [0, null, '0 members'],
    [1, null, '1 member'],
    [2, 'acme.com', '2 members · @acme.com'],
  ])('%d members, domain %j', (count, domain, text) =>
    expect(memberSummary({ name: 'Acme', member_count: count, allowed_domain: domain })).toBe(text));

  const member = (profiles: OrganizationMember['profiles']): OrganizationMember => ({ id: 'm', user_id: 'u', role: 'viewer', profiles });
  it.each([
    [{ full_name: 'zoe Z', email: 'z@x.io' }, 'Z', 'zoe Z'],
    [{ full_name: '', email: 'bob@x.io' }, 'B', 'bob@x.io'],
    [{}, '?', ''],
    [null, '?', ''],
  ])('profile %j: initial %j, name %j', (profiles, initial, name) => {
    expect(memberInitial(member(profiles))).toBe(initial);
    expect(memberName(member(profiles))).toBe(name);
  });

  it('sends an empty domain draft as null and builds invite links on the origin', () => {
    expect(organizationFields('Acme', '')).toEqual({ name: 'Acme', allowed_domain: null });
    expect(organizationFields('Acme', 'acme.com')).toEqual({ name: 'Acme', allowed_domain: 'acme.com' });
    expect(inviteLink('https://app.example', 'tok')).toBe('https://app.example/invite/tok');
  });
});

describe('a call succeeds only on a 2xx answer with JSON of the expected shape', () => {
  const answer = (status: number, body: string) => vi.fn(async () => new Response(body, { status }));
  const hasName = (value: unknown): value is { name: string } => isRecord(value) && typeof value.name === 'string';
  it.each([
    ['JSON of the shape', answer(200, '{"name":"x"}'), { ok: true, status: 200, data: { name: 'x' } }],
    ['the landing page with 200', answer(200, '<!DOCTYPE html><html></html>'), { ok: false, status: 200, error: null }],
    ['JSON of another shape', answer(200, '{"other":1}'), { ok: false, status: 200, error: null }],
    ['a refusal with its text', answer(403, '{"error":"Only an admin"}'), { ok: false, status: 403, error: 'Only an admin' }],
    ['a 500 without JSON', answer(500, 'oops'), { ok: false, status: 500, error: null }],
  ])('%s', async (_name, fetcher, expected) => {
    expect(await requestJson('/api/x', {}, hasName, fetcher as unknown as typeof fetch)).toEqual(expected);
  });

  it('a network failure', async () => {
    const fetcher = vi.fn(async () => {
      throw new TypeError('offline');
    });
    expect(await requestJson('/api/x', {}, hasName, fetcher as unknown as typeof fetch)).toEqual({ ok: false, status: 0, error: null });
  });
});

describe('demonstration helpers', () => {
  it.each([
    [0, '00:00:00'],
    [1, '00:01:32'],
    [15, '00:15:00'],
    [19, '00:19:08'],
  ])('line %d is labelled %s', (index, label) => expect(timeLabel(index)).toBe(label));

  it.each([
    [0, 500, 600, true],
    [1, 500, 600, false],
    [400, 500, 1000, true],
    [401, 500, 1000, false],
  ])('scrollTop %d, view %d, content %d: away %s', (top, view, content, away) =>
    expect(isScrolledAway(top, view, content)).toBe(away));

  const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  it('builds a version-4 id from getRandomValues where randomUUID is missing', () => {
    const getRandomValues = vi.fn(<T extends ArrayBufferView | null>(array: T) => {
      (array as unknown as Uint8Array).fill(0xff);
      return array;
    });
    const id = randomId({ getRandomValues });
    expect(getRandomValues).toHaveBeenCalledTimes(1);
    expect(id).toMatch(UUID);
    expect(id).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(randomId({ randomUUID: () => 'from-uuid' })).toBe('from-uuid');
    expect(randomId({})).toMatch(UUID);
    expect(randomId({})).not.toBe(randomId({}));
  });
});

describe('documentation helpers', () => {
  it('copies table-of-contents items', () => {
    const items = [{ id: 'a', text: 'A', level: 2 as const }];
    const copy = generateTOC(items);
    expect(copy).toEqual(items);
    expect(copy[0]).not.toBe(items[0]);
  });

  it('makes the last intersecting entry of a report current', () => {
    const entry = (id: string, isIntersecting: boolean) => ({ isIntersecting, target: { id } });
    expect(currentFromReport([entry('a', true), entry('b', true), entry('c', false)])).toBe('b');
    expect(currentFromReport([entry('a', false)])).toBeNull();
  });

  it.each([
    ['tip', undefined, 'Tip'],
    ['danger', undefined, 'Danger'],
    ['note', '', ''],
    ['warning', 'Careful', 'Careful'],
  ] as const)('callout %s with title %j shows %j', (type, title, shown) => expect(calloutTitle(type, title)).toBe(shown));

  it.each([
    ['text', undefined, ''],
    ['bash', undefined, 'BASH'],
    ['bash', 'run.sh', 'run.sh'],
  ])('code block %s / %j is labelled %j', (language, filename, label) => expect(codeBlockLabel(language, filename)).toBe(label));
});
