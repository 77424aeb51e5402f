import { beforeEach, describe, expect, it } from 'vitest';
import { auditLink, readRecentAudits, removeRecentAudit, samePath } from '@/lib/recent-audits';

const KEY = 'morv_recent_audits';
const record = (id: string, name = `Audit ${id}`) => ({ id, name, status: 'complete', userId: 'u1' });

beforeEach(() => localStorage.clear());

describe('readRecentAudits', () => {
  it('is null while the key is absent', () => {
    expect(readRecentAudits()).toBeNull();
  });

  it.each([
    ['invalid JSON', '{not json', []],
    ['an object', '{"id":"a"}', []],
    ['a number', '42', []],
    ['null', 'null', []],
    ['malformed elements', JSON.stringify([null, 7, 'x', { id: 1, name: 'n', status: 's' }, { id: 'a', name: 'A', status: 'running' }]), [{ id: 'a', name: 'A', status: 'running' }]],
  ])('turns %s into what parses', (_label, stored, expected) => {
    localStorage.setItem(KEY, stored);
    expect(readRecentAudits()).toEqual(expected);
  });

  it('keeps the stored order and every user', () => {
    const records = [record('b'), { ...record('a'), userId: 'other' }];
    localStorage.setItem(KEY, JSON.stringify(records));
    expect(readRecentAudits()).toEqual(records);
  });
});

describe('removeRecentAudit', () => {
  it('removes every record of the id and keeps every other element as stored', () => {
    // Elements no reader shows (no name, a numeric id, not an object) are still the user's data.
    const unreadable = [{ id: 'c', status: 'running' }, { id: 7, name: 'Numeric', status: 'complete' }, 'junk', null];
    const stored = [record('a'), unreadable[0], record('b'), unreadable[1], record('a', 'again'), unreadable[2], unreadable[3]];
    localStorage.setItem(KEY, JSON.stringify(stored));
    expect(removeRecentAudit('a')).toEqual([record('b')]);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual([unreadable[0], record('b'), ...unreadable.slice(1)]);
    expect(removeRecentAudit('7')).toEqual([record('b')]);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toHaveLength(5);
  });

  it.each([
    ['an object', '{"id":"a","name":"A","status":"complete"}'],
    ['invalid JSON', '[{"id":'],
    ['null', 'null'],
  ])('leaves %s alone', (_label, stored) => {
    localStorage.setItem(KEY, stored);
    expect(removeRecentAudit('a')).toEqual([]);
    expect(localStorage.getItem(KEY)).toBe(stored);
  });

  it('does nothing while the key is absent', () => {
    expect(removeRecentAudit('a')).toBeNull();
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});

describe('links and paths', () => {
  it('encodes ids in links', () => {
    expect(auditLink('a/b?c#d')).toBe('/app/dashboard/audits/a%2Fb%3Fc%23d');
  });

  it.each([
    ['/app/dashboard/', '/app/dashboard', true],
    ['/app/dashboard', '/app/dashboard', true],
    ['/app/dashboard/vdr-audit/', '/app/dashboard', false],
    ['/app/dashboard/audits/a%20b/', auditLink('a b'), true],
    [null, '/app/dashboard', false],
  ])('%s against %s: %s', (path, link, same) => {
    expect(samePath(path, link)).toBe(same);
  });
});
