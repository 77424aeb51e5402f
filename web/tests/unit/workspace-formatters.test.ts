import { describe, expect, it } from 'vitest';
import { filterActivity } from '@/lib/activity';
import { auditDate, auditFigures, rateTone } from '@/lib/audit-figures';
import { progressPercent } from '@/lib/audit-run-store';
import { clampPage, confidenceText, showingText } from '@/lib/audit-sessions';
import { formatFileSize, formatSyncTime, SAMPLE_ROOM, roomProcessed, roomRecords, simulatedRoom, syncedRoom } from '@/lib/data-rooms';
import type { RecentAuditRecord } from '@/lib/recent-audits';

const audit = (fields: Partial<RecentAuditRecord>): RecentAuditRecord => ({ id: 'a', name: 'A', status: 'complete', ...fields });

describe('dashboard figures', () => {
  it.each([
    [[], { total: 0, matched: 0, open: 0, rate: '0.0' }, 'crimson'],
    [[audit({ matchedCount: 97, discrepancyCount: 5, resolvedCount: 2 })], { matched: 97, open: 3, rate: '97.0' }, 'signal'],
    [[audit({ matchedCount: 2, discrepancyCount: 1 })], { rate: '66.7' }, 'crimson'],
    [[audit({ matchedCount: 4, discrepancyCount: 1 })], { rate: '80.0' }, 'amber'],
    [[audit({ matchedCount: 5, discrepancyCount: 1, resolvedCount: 9 })], { open: 0, rate: '100.0' }, 'signal'],
  ])('%j', (records, figures, tone) => {
    const result = auditFigures(records);
    expect(result).toMatchObject(figures);
    expect(rateTone(result.rate)).toBe(tone);
  });

  it('counts running and complete records', () => {
    expect(auditFigures([audit({ status: 'running' }), audit({}), audit({ status: 'pending' })])).toMatchObject({ active: 1, closed: 1 });
  });

  it('dates a record, or "Now" without one', () => {
    expect(auditDate('2026-01-05T12:00:00Z')).toBe('Jan 5');
    expect(auditDate(undefined)).toBe('Now');
  });
});

describe('audit history', () => {
  it.each([
    [1, 10, 'Showing 1 to 10 of 10 results'],
    [3, 23, 'Showing 21 to 23 of 23 results'],
  ])('page %i of %i rows', (page, count, text) => {
    expect(showingText(page, count)).toBe(text);
  });

  it.each([
    [3, 15, 2],
    [5, 0, 1],
    [2, 23, 2],
    [0, 23, 1],
  ])('page %i with %i rows is clamped to %i', (page, count, clamped) => {
    expect(clampPage(page, count)).toBe(clamped);
  });

  it.each([
    [0.876, '88%'],
    [0, '—'],
    [null, '—'],
  ])('confidence %s shows %s', (value, text) => {
    expect(confidenceText(value)).toBe(text);
  });
});

describe('audit banner percentage', () => {
  const progress = (filesProcessed: number, totalFiles: number) => ({ phase: 'L0_BLOOM', filesProcessed, totalFiles, matchesFound: 0 });
  it.each([
    [progress(50, 200), 25],
    [progress(1, 8), 13],
    [progress(5, 0), 0],
    [progress(300, 200), 100],
    [progress(-5, 200), 0],
    [progress(Number.NaN, 200), 0],
    [progress(1, Number.POSITIVE_INFINITY), 0],
    [null, 0],
  ])('%j gives %i', (value, percent) => {
    expect(progressPercent(value)).toBe(percent);
  });
});

describe('data rooms', () => {
  it('starts from the sample room', () => {
    expect(SAMPLE_ROOM.files).toHaveLength(12);
    expect(roomRecords(SAMPLE_ROOM)).toBe(2106);
    expect(roomProcessed(SAMPLE_ROOM)).toBe(11);
    expect(formatSyncTime(SAMPLE_ROOM.lastSync)).toBe('15m ago');
  });

  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [123_456, '120.6 KB'],
    [1_048_576, '1.0 MB'],
    [2_345_678, '2.2 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it.each([
    [30_000, 'Just now'],
    [90 * 60_000, '1h ago'],
    [25 * 3_600_000, '1d ago'],
  ])('synced %i ms ago reads %s', (ms, text) => {
    const now = Date.now();
    expect(formatSyncTime(new Date(now - ms).toISOString(), now)).toBe(text);
  });

  it('gives rooms made in the same millisecond distinct room and file ids', () => {
    const now = Date.now();
    const first = simulatedRoom(now);
    const second = simulatedRoom(now);
    expect(first.id).not.toBe(second.id);
    expect(new Set([...first.files, ...second.files].map((file) => file.id)).size).toBe(4);
  });

  it('syncs a room to ready with 50 to 249 records per file', () => {
    const room = syncedRoom(simulatedRoom(), () => 0.9999);
    expect(room.status).toBe('ready');
    expect(room.files.map((file) => [file.status, file.records])).toEqual([
      ['processed', 249],
      ['processed', 249],
    ]);
    expect(syncedRoom(simulatedRoom(), () => 0).files[0].records).toBe(50);
  });
});

describe('activity filter', () => {
  it.each([
    ['security', ['3', '7']],
    ['audit', ['2', '5', '9']],
    ['system', ['1', '6', '10']],
  ] as const)('%s', (type, ids) => {
    expect(filterActivity(type).map((event) => event.id)).toEqual(ids);
  });

  it('shows all ten, data-room events included, under "All"', () => {
    expect(filterActivity(null)).toHaveLength(10);
  });
});
