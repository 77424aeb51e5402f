import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';

// PBKDF2 rounds and index builds take a while on a busy machine; nothing here is timed.
vi.setConfig({ testTimeout: 60_000 });

type Store = typeof import('@/lib/vdr-results-store');
let store: Store;
const DAY = 24 * 60 * 60 * 1000;

beforeEach(async () => {
  // A fresh database and a fresh module (no cached connection) for every test.
  globalThis.indexedDB = new IDBFactory();
  vi.resetModules();
  store = await import('@/lib/vdr-results-store');
  store.setVDRResultsUser('user-a');
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const record = (id: string, createdAt: string | number, extra: Record<string, unknown> = {}) => ({
  id,
  createdAt,
  discrepancies: [{ n: id }],
  ...extra,
});

function openRaw(version: number, upgrade: (db: IDBDatabase) => void): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('morv_vdr_results', version);
    request.onupgradeneeded = () => upgrade(request.result);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

describe('results', () => {
  it('stores, replaces, lists in key order, reads and deletes', async () => {
    await store.storeVDRResult(record('b', '2026-01-01T00:00:00Z', { note: 'first' }));
    await store.storeVDRResult(record('a', Date.now()));
    await store.storeVDRResult(record('b', '2026-01-02T00:00:00Z', { note: 'second' }));
    expect(await store.listVDRResultIds()).toEqual(['a', 'b']);
    expect(await store.getVDRResult('b')).toEqual(record('b', '2026-01-02T00:00:00Z', { note: 'second' }));
    expect(await store.getVDRResult('missing')).toBeNull();
    await store.deleteVDRResult('a');
    expect(await store.listVDRResultIds()).toEqual(['b']);
    await store.clearAllVDRResults();
    expect(await store.listVDRResultIds()).toEqual([]);
  });

  it('a record without id fails at once and stores nothing', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(store.storeVDRResult({ createdAt: 1, discrepancies: [] } as never)).rejects.toThrow();
    expect(errors).toHaveBeenCalledWith('[VDR Store] Put operation failed:', expect.anything());
    expect(await store.listVDRResultIds()).toEqual([]);
  });

  it("a second account sees none of the first account's results or findings", async () => {
    await store.storeVDRResult(record('audit-a', Date.now()));
    await store.appendFindingsBatch('audit-a', 0, ['d'], ['t']);
    store.setVDRResultsUser('user-b');
    expect(await store.listVDRResultIds()).toEqual([]);
    expect(await store.getVDRResult('audit-a')).toBeNull();
    expect(await store.reassembleFindings('audit-a')).toEqual({ discrepancies: [], transactionMatches: [] });
    await store.deleteVDRResult('audit-a');
    await store.clearAllVDRResults();
    await store.deleteFindingBatches('audit-a');
    expect(await store.cleanupOldResults()).toBe(0);
    store.setVDRResultsUser(null);
    expect(await store.listVDRResultIds()).toEqual([]);
    store.setVDRResultsUser('user-a');
    expect(await store.listVDRResultIds()).toEqual(['audit-a']);
    expect((await store.reassembleFindings('audit-a')).discrepancies).toEqual(['d']);
  });

  it("a write under an id another account holds is refused and the other's record stays", async () => {
    await store.storeVDRResult(record('shared', Date.now(), { mine: 'a' }));
    await store.appendFindingsBatch('shared', 0, ['of a'], []);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    store.setVDRResultsUser('user-b');
    await expect(store.storeVDRResult(record('shared', Date.now(), { mine: 'b' }))).rejects.toThrow(
      'Failed to store VDR result: "shared" belongs to another account',
    );
    await expect(store.appendFindingsBatch('shared', 0, ['of b'], [])).rejects.toThrow(
      'Findings batch write failed: "shared_0" belongs to another account',
    );
    store.setVDRResultsUser('user-a');
    expect(await store.getVDRResult('shared')).toMatchObject({ mine: 'a' });
    expect((await store.reassembleFindings('shared')).discrepancies).toEqual(['of a']);
    // The owner itself still replaces its own record.
    await store.storeVDRResult(record('shared', Date.now(), { mine: 'a2' }));
    expect(await store.getVDRResult('shared')).toMatchObject({ mine: 'a2' });
  });
});

describe('the owner of a write', () => {
  const rawRecord = async (name: string, key: string) => {
    await store.listVDRResultIds(); // the database as the store creates it
    const db = await openRaw(3, () => {});
    const value = await new Promise((resolve) => {
      const read = db.transaction(name).objectStore(name).get(key);
      read.onsuccess = () => resolve(read.result);
    });
    db.close();
    return value as Record<string, unknown> | undefined;
  };

  it.each([
    ['names a user: the writes carry that user', 'user-b', null],
    ['finds nobody signed in: the writes fail', null, 'nobody is signed in'],
  ])('a write while the session loads waits; the session %s', async (_name, user, reason) => {
    store.setVDRResultsUser(undefined);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const writes = Promise.allSettled([
      store.storeVDRResult(record('early', Date.now())),
      store.appendFindingsBatch('early', 0, ['d'], []),
    ]);
    await new Promise((resolve) => setTimeout(resolve, 20));
    store.setVDRResultsUser(user);
    const [result, batch] = await writes;
    if (reason) {
      expect(result).toMatchObject({ reason: { message: `Failed to store VDR result: ${reason}` } });
      expect(batch).toMatchObject({ reason: { message: `Findings batch write failed: ${reason}` } });
      expect(await rawRecord('results', 'early')).toBeUndefined();
      expect(await rawRecord('findings', 'early_0')).toBeUndefined();
    } else {
      expect([result.status, batch.status]).toEqual(['fulfilled', 'fulfilled']);
      expect(await rawRecord('results', 'early')).toMatchObject({ vdrStoreOwner: 'user-b' });
      expect(await rawRecord('findings', 'early_0')).toMatchObject({ vdrStoreOwner: 'user-b' });
      expect(await store.getVDRResult('early')).toMatchObject({ id: 'early' });
    }
  });

  it('a write fails at once with nobody signed in, and after the bound while the session never loads', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    store.setVDRResultsUser(null);
    await expect(store.storeVDRResult(record('none', 1))).rejects.toThrow('Failed to store VDR result: nobody is signed in');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      store.setVDRResultsUser(undefined);
      const write = store.appendFindingsBatch('none', 0, ['d'], []);
      const failed = expect(write).rejects.toThrow('Findings batch write failed: the session did not load in time');
      await vi.advanceTimersByTimeAsync(store.OWNER_WAIT_MS);
      await failed;
    } finally {
      vi.useRealTimers();
    }
    expect(await rawRecord('results', 'none')).toBeUndefined();
    expect(await rawRecord('findings', 'none_0')).toBeUndefined();
  });

  it('a record an earlier build stamped with no owner is open to the user who signs in', async () => {
    await store.listVDRResultIds(); // the database as the store creates it
    const db = await openRaw(3, () => {});
    const tx = db.transaction('results', 'readwrite');
    tx.objectStore('results').put({ ...record('stray', Date.now()), vdrStoreOwner: null });
    await new Promise((resolve) => (tx.oncomplete = resolve));
    db.close();
    expect(await store.getVDRResult('stray')).toEqual(record('stray', expect.any(Number)));
    await store.storeVDRResult(record('stray', Date.now(), { again: true }));
    expect(await rawRecord('results', 'stray')).toMatchObject({ again: true, vdrStoreOwner: 'user-a' });
  });
});

describe('findings', () => {
  it('joins batches in index order, a rewritten batch replaces the earlier one, deletion is per audit', async () => {
    await store.appendFindingsBatch('x', 2, ['d2'], ['t2']);
    await store.appendFindingsBatch('x', 0, ['d0'], ['t0']);
    await store.appendFindingsBatch('x', 1, ['old'], ['old']);
    await store.appendFindingsBatch('x', 1, ['d1a', 'd1b'], ['t1']);
    await store.appendFindingsBatch('y', 0, ['other'], []);
    expect(await store.reassembleFindings('x')).toEqual({
      discrepancies: ['d0', 'd1a', 'd1b', 'd2'],
      transactionMatches: ['t0', 't1', 't2'],
    });
    await store.deleteFindingBatches('x');
    expect(await store.reassembleFindings('x')).toEqual({ discrepancies: [], transactionMatches: [] });
    expect((await store.reassembleFindings('y')).discrepancies).toEqual(['other']);
  });
});

describe('schema', () => {
  it('opening a version-2 database drops the results and keeps the finding batches', async () => {
    const old = await openRaw(2, (db) => {
      db.createObjectStore('results', { keyPath: 'id' });
      db.createObjectStore('findings', { keyPath: 'key' }).createIndex('auditId', 'auditId');
    });
    const tx = old.transaction(['results', 'findings'], 'readwrite');
    tx.objectStore('results').put({ id: 'r', createdAt: 1, discrepancies: [] });
    // As a version-2 client wrote it: no owner.
    tx.objectStore('findings').put({ key: 'x_0', auditId: 'x', batchIndex: 0, discrepancies: ['kept'], transactionMatches: [] });
    await new Promise((resolve) => (tx.oncomplete = resolve));
    old.close();

    expect(await store.listVDRResultIds()).toEqual([]);
    expect((await store.reassembleFindings('x')).discrepancies).toEqual(['kept']);
    store.setVDRResultsUser('user-b');
    expect((await store.reassembleFindings('x')).discrepancies).toEqual(['kept']);
    await store.deleteFindingBatches('x');
    expect((await store.reassembleFindings('x')).discrepancies).toEqual([]);
    const db = await openRaw(3, () => {});
    expect(db.transaction('results').objectStore('results').indexNames.contains('createdAt')).toBe(true);
    db.close();
  });

  it('a newer version elsewhere closes this connection instead of hanging, and the next call reopens', async () => {
    await store.storeVDRResult(record('r', Date.now()));
    const upgraded = await openRaw(4, () => {});
    upgraded.close();
    // The database is now at version 4: reopening at 3 fails with the open error text.
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(store.listVDRResultIds()).rejects.toThrow('Failed to open VDR results database: ');
  });

  it('a cached connection that no longer opens transactions is replaced', async () => {
    await store.storeVDRResult(record('r', Date.now()));
    const probe = await openRaw(3, () => {});
    const proto = Object.getPrototypeOf(probe);
    probe.close();
    const real = proto.transaction;
    const spy = vi.spyOn(proto, 'transaction').mockImplementationOnce(() => {
      throw new DOMException('closed', 'InvalidStateError');
    });
    expect(await store.listVDRResultIds()).toEqual(['r']);
    expect(console.warn).toHaveBeenCalledWith('[VDR Store] Stale DB connection, reconnecting...');
    expect(vi.mocked(console.log).mock.calls.filter((c) => c[0] === '[VDR Store] Opening IndexedDB:')).toHaveLength(2);
    spy.mockImplementation(real);
  });

  it('an open blocked by another connection fails instead of waiting', async () => {
    const holder = await openRaw(2, (db) => db.createObjectStore('results', { keyPath: 'id' }));
    // The holder does not close on versionchange, so the upgrade to 3 is blocked.
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(store.listVDRResultIds()).rejects.toThrow('Failed to open VDR results database: blocked');
    holder.close();
  });
});

describe('quota and clean-up', () => {
  const now = Date.now();

  it('60 results of which 5 are old: deletes those 5, then the 5 oldest recent ones', async () => {
    for (let i = 0; i < 55; i++) await store.storeVDRResult(record(`new-${String(i).padStart(2, '0')}`, now - i * 1000));
    for (let i = 0; i < 5; i++) await store.storeVDRResult(record(`old-${i}`, new Date(now - (31 + i) * DAY).toISOString()));
    expect(await store.cleanupOldResults()).toBe(10);
    const left = await store.listVDRResultIds();
    expect(left).toHaveLength(50);
    expect(left).not.toContain('old-0');
    expect(left).not.toContain('new-54');
    expect(left).toContain('new-49');
    expect(console.log).toHaveBeenCalledWith('[VDR Store] Cleanup complete: 10 results deleted');
  });

  it('records whose date does not parse are never deleted and push no valid result out', async () => {
    for (let i = 0; i < 50; i++) await store.storeVDRResult(record(`r-${i}`, now - i * 1000));
    for (const bad of ['not a date', '2026-13-45']) await store.storeVDRResult(record(`bad-${bad}`, bad));
    await store.storeVDRResult({ id: 'undated', discrepancies: [] } as never);
    expect(await store.cleanupOldResults()).toBe(0);
    expect(await store.listVDRResultIds()).toHaveLength(53);
  });

  it('exactly 50 recent results trigger a clean-up that deletes nothing and logs no completion', async () => {
    for (let i = 0; i < 50; i++) await store.storeVDRResult(record(`r-${i}`, now - i));
    await store.ensureStorageSpace();
    const lines = vi.mocked(console.log).mock.calls.map((call) => String(call[0]));
    expect(lines).toContain('[VDR Store] Storage cleanup triggered:');
    expect(lines.some((line) => line.startsWith('[VDR Store] Cleanup complete'))).toBe(false);
    expect(await store.listVDRResultIds()).toHaveLength(50);
  });

  it.each([
    ['an estimate at 81 %', { usage: 81, quota: 100 }, { usedBytes: 81, quotaBytes: 100, percentUsed: 81, isNearQuota: true }, '81.0%'],
    ['an estimate without a quota', { usage: 5 }, { usedBytes: 5, quotaBytes: 0, percentUsed: 0, isNearQuota: false }, null],
  ])('quota from %s', async (_name, estimate, expected, warning) => {
    await store.storeVDRResult(record('r', now));
    vi.stubGlobal('navigator', { storage: { estimate: async () => estimate } });
    expect(await store.getStorageQuotaInfo()).toEqual({ ...expected, resultCount: 1 });
    if (warning) expect(console.warn).toHaveBeenCalledWith('[VDR Store] Storage quota is at', warning);
    vi.unstubAllGlobals();
  });

  it('without a storage estimate, falls back to the record count; a failure gives the zero record', async () => {
    vi.stubGlobal('navigator', {});
    for (let i = 0; i < 51; i++) await store.storeVDRResult(record(`r-${i}`, now));
    expect(await store.getStorageQuotaInfo()).toEqual({ usedBytes: 0, quotaBytes: 0, percentUsed: 0, resultCount: 51, isNearQuota: true });
    vi.stubGlobal('navigator', { storage: { estimate: async () => { throw new Error('no'); } } });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await store.getStorageQuotaInfo()).toEqual({ usedBytes: 0, quotaBytes: 0, percentUsed: 0, resultCount: 0, isNearQuota: false });
    vi.unstubAllGlobals();
  });
});
