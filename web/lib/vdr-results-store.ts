// Outcomes of data-room audits in IndexedDB: whole result records, and findings written in
// numbered batches that are joined again on request. Records belong to the user named with
// setVDRResultsUser: each stored record carries its owner, and every read, deletion and
// clean-up sees the current owner's records only, so a second account on the same machine never
// sees the first one's audits. Records written before owners were recorded (finding batches
// kept through the upgrade from version 2) carry no owner and stay open to everyone. Ids are
// the stores' keys, so a write under an id another owner holds is refused rather than
// replacing that owner's record. A write needs an owner: while the session is still loading it
// waits for one, and with nobody signed in it fails, so no record is stamped with no one.

export const DB_NAME = 'morv_vdr_results';
export const DB_VERSION = 3;
const RESULTS = 'results';
const FINDINGS = 'findings';
const MAX_AGE_MS = 30 * 24 * 60 * 60 * 1000;
const MAX_RESULTS = 50;
const NEAR_QUOTA_PERCENT = 80;
const OWNER = 'vdrStoreOwner';
/** How long a write waits for a session that is still loading to name its user. */
export const OWNER_WAIT_MS = 10_000;

export interface VdrResultRecord {
  id: string;
  createdAt: string | number;
  discrepancies: unknown[];
  [field: string]: unknown;
}

export interface FindingsBatch {
  key: string;
  auditId: string;
  batchIndex: number;
  discrepancies: unknown[];
  transactionMatches: unknown[];
}

export interface StorageQuotaInfo {
  usedBytes: number;
  quotaBytes: number;
  percentUsed: number;
  resultCount: number;
  isNearQuota: boolean;
}

let connection: IDBDatabase | null = null;
let opening: Promise<IDBDatabase> | null = null;
/** undefined until the session is known. */
let owner: string | null | undefined;
const ownerWaits = new Set<() => void>();

/**
 * The user whose records later operations see and write: null (or the empty text) when nobody
 * is signed in, undefined while the session is still loading.
 */
export function setVDRResultsUser(userId: string | null | undefined): void {
  owner = userId === undefined ? undefined : userId || null;
  if (owner !== undefined) for (const wake of [...ownerWaits]) wake();
}

/** The owner a write stamps its record with, once the session names one within the bound. */
async function writingOwner(): Promise<string> {
  if (owner === undefined) {
    await new Promise<void>((resolve) => {
      const wake = () => {
        clearTimeout(timer);
        ownerWaits.delete(wake);
        resolve();
      };
      const timer = setTimeout(wake, OWNER_WAIT_MS);
      ownerWaits.add(wake);
    });
  }
  if (!owner) throw new Error(owner === undefined ? 'the session did not load in time' : 'nobody is signed in');
  return owner;
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? 'unknown error');
}

/** Open to `user` when it is theirs or nobody's (also one an earlier build stamped with null). */
function openTo(record: unknown, user: string | null | undefined): boolean {
  if (record === null || typeof record !== 'object') return false;
  const stamp = (record as Record<string, unknown>)[OWNER];
  return stamp === undefined || stamp === null || stamp === user;
}

function ownedBy(record: unknown): boolean {
  return openTo(record, owner);
}

/** The record as the caller gave it, without the owner mark. */
function strip<T>(record: T): T {
  const { [OWNER]: _owner, ...rest } = record as Record<string, unknown>;
  return rest as T;
}

function upgrade(db: IDBDatabase): void {
  console.log('[VDR Store] Upgrading database schema...');
  if (db.objectStoreNames.contains(RESULTS)) db.deleteObjectStore(RESULTS);
  db.createObjectStore(RESULTS, { keyPath: 'id' }).createIndex('createdAt', 'createdAt', { unique: false });
  if (!db.objectStoreNames.contains(FINDINGS)) {
    db.createObjectStore(FINDINGS, { keyPath: 'key' }).createIndex('auditId', 'auditId', { unique: false });
  }
  console.log('[VDR Store] Object stores created');
}

function isUsable(db: IDBDatabase): boolean {
  try {
    db.transaction(RESULTS, 'readonly').abort();
    return true;
  } catch {
    console.warn('[VDR Store] Stale DB connection, reconnecting...');
    return false;
  }
}

function openDatabase(): Promise<IDBDatabase> {
  return new Promise<IDBDatabase>((resolve, reject) => {
    console.log('[VDR Store] Opening IndexedDB:', DB_NAME, `v${DB_VERSION}`);
    let settled = false;
    const fail = (error: unknown) => {
      if (settled) return;
      settled = true;
      console.error('[VDR Store] Failed to open database:', error);
      reject(new Error(`Failed to open VDR results database: ${message(error)}`));
    };
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(DB_NAME, DB_VERSION);
    } catch (error) {
      fail(error);
      return;
    }
    request.onupgradeneeded = () => upgrade(request.result);
    request.onsuccess = () => {
      const db = request.result;
      if (settled) {
        // The open was given up (blocked); do not keep a connection nobody holds.
        db.close();
        return;
      }
      settled = true;
      // Another page that upgrades the database must not wait on this connection.
      db.onversionchange = () => {
        db.close();
        if (connection === db) connection = null;
      };
      db.onclose = () => {
        console.warn('[VDR Store] Database connection closed');
        if (connection === db) connection = null;
      };
      connection = db;
      console.log('[VDR Store] Database opened successfully');
      resolve(db);
    };
    request.onerror = () => fail(request.error);
    request.onblocked = () => fail(new Error('blocked by a connection of another page'));
  });
}

async function getDb(): Promise<IDBDatabase> {
  if (connection) {
    if (isUsable(connection)) return connection;
    connection = null;
  }
  opening ??= openDatabase().finally(() => {
    opening = null;
  });
  return opening;
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function committed(tx: IDBTransaction): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new Error('aborted'));
  });
}

/**
 * One put in a write transaction. A put that throws aborts the transaction with its handlers
 * cleared, so the caller rejects once, with the put's own error.
 */
function putOrAbort(tx: IDBTransaction, store: string, value: unknown, failureLog: string, reject: (error: unknown) => void): boolean {
  try {
    tx.objectStore(store).put(value);
    return true;
  } catch (error) {
    console.error(failureLog, error);
    tx.onabort = null;
    tx.onerror = null;
    try {
      tx.abort();
    } catch {
      // Already finished.
    }
    reject(error);
    return false;
  }
}

/**
 * Puts `record` under `key` in the same transaction as a read of what the key holds: when that
 * belongs to another owner the transaction is aborted and `refuse` tells why, so the other
 * owner's record is never replaced.
 */
function putUnlessHeld(
  tx: IDBTransaction,
  store: string,
  key: string,
  record: Record<string, unknown> & { [OWNER]: string },
  failureLog: string,
  refuse: (error: Error) => void,
  reject: (error: unknown) => void,
): void {
  let read: IDBRequest;
  try {
    read = tx.objectStore(store).get(key);
  } catch {
    // A key the store cannot hold: the put reports it.
    putOrAbort(tx, store, record, failureLog, reject);
    return;
  }
  read.onsuccess = () => {
    if (read.result !== undefined && !openTo(read.result, record[OWNER])) {
      tx.onabort = null;
      tx.onerror = null;
      tx.abort();
      refuse(new Error(`${JSON.stringify(key)} belongs to another account`));
      return;
    }
    putOrAbort(tx, store, record, failureLog, reject);
  };
}

/** The current owner's result records, in "createdAt" index order. */
async function ownedResults(db: IDBDatabase): Promise<VdrResultRecord[]> {
  const store = db.transaction(RESULTS, 'readonly').objectStore(RESULTS);
  const records = await requestResult(store.index('createdAt').getAll());
  return (records as VdrResultRecord[]).filter(ownedBy);
}

export async function storeVDRResult(result: VdrResultRecord): Promise<void> {
  let writer: string;
  try {
    writer = await writingOwner();
  } catch (error) {
    console.error('[VDR Store] Write refused:', error);
    throw new Error(`Failed to store VDR result: ${message(error)}`);
  }
  const db = await getDb();
  console.log('[VDR Store] Storing result:', result?.id, 'with', result?.discrepancies?.length, 'discrepancies');
  await new Promise<void>((resolve, reject) => {
    const tx = db.transaction(RESULTS, 'readwrite');
    tx.oncomplete = () => {
      console.log('[VDR Store] Transaction completed successfully for:', result.id);
      resolve();
    };
    tx.onerror = () => {
      console.error('[VDR Store] Transaction failed:', tx.error);
      reject(new Error(`Failed to store VDR result: ${message(tx.error)}`));
    };
    tx.onabort = () => {
      console.error('[VDR Store] Transaction aborted:', tx.error);
      reject(new Error(`Transaction aborted: ${message(tx.error)}`));
    };
    const record = { ...result, [OWNER]: writer };
    putUnlessHeld(tx, RESULTS, result?.id, record, '[VDR Store] Put operation failed:', (error) => {
      console.error('[VDR Store] Transaction failed:', error);
      reject(new Error(`Failed to store VDR result: ${error.message}`));
    }, reject);
  });
}

export async function getVDRResult(id: string): Promise<VdrResultRecord | null> {
  const db = await getDb();
  console.log('[VDR Store] Retrieving result:', id);
  let record: VdrResultRecord | undefined;
  try {
    record = await requestResult(db.transaction(RESULTS, 'readonly').objectStore(RESULTS).get(id));
  } catch (error) {
    console.error('[VDR Store] Get failed:', error);
    throw new Error(`Failed to get VDR result: ${message(error)}`);
  }
  const found = record && ownedBy(record) ? strip(record) : null;
  if (found) console.log('[VDR Store] Retrieved:', found.discrepancies?.length, 'discrepancies');
  else console.log('[VDR Store] Retrieved:', 'null');
  return found;
}

export async function listVDRResultIds(): Promise<string[]> {
  const db = await getDb();
  let ids: string[];
  try {
    const records = await requestResult(db.transaction(RESULTS, 'readonly').objectStore(RESULTS).getAll());
    ids = (records as VdrResultRecord[]).filter(ownedBy).map((record) => record.id);
  } catch {
    throw new Error('Failed to list VDR results');
  }
  console.log('[VDR Store] Stored result IDs:', ids);
  return ids;
}

/** Deletes `id` in its own transaction, when it is the current owner's. */
async function deleteOwned(db: IDBDatabase, id: string): Promise<void> {
  const tx = db.transaction(RESULTS, 'readwrite');
  const store = tx.objectStore(RESULTS);
  const done = committed(tx);
  const read = store.get(id);
  read.onsuccess = () => {
    if (read.result && ownedBy(read.result)) store.delete(id);
  };
  await done;
}

export async function deleteVDRResult(id: string): Promise<void> {
  const db = await getDb();
  try {
    await deleteOwned(db, id);
  } catch {
    throw new Error('Failed to delete VDR result');
  }
}

export async function clearAllVDRResults(): Promise<void> {
  const db = await getDb();
  try {
    const tx = db.transaction(RESULTS, 'readwrite');
    const done = committed(tx);
    const cursor = tx.objectStore(RESULTS).openCursor();
    cursor.onsuccess = () => {
      const at = cursor.result;
      if (!at) return;
      if (ownedBy(at.value)) at.delete();
      at.continue();
    };
    await done;
  } catch {
    throw new Error('Failed to clear VDR results');
  }
  console.log('[VDR Store] All results cleared');
}

export async function appendFindingsBatch(
  auditId: string,
  batchIndex: number,
  discrepancies: unknown[],
  transactionMatches: unknown[],
): Promise<void> {
  let writer: string;
  try {
    writer = await writingOwner();
  } catch (error) {
    console.error('[VDR Store] Write refused:', error);
    throw new Error(`Findings batch write failed: ${message(error)}`);
  }
  const db = await getDb();
  await new Promise<void>((resolve, reject) => {
    const tx = db.transaction(FINDINGS, 'readwrite');
    const failed = () => {
      console.error('[VDR Store] Findings batch write failed:', tx.error);
      reject(new Error(`Findings batch write failed: ${message(tx.error)}`));
    };
    tx.oncomplete = () => resolve();
    tx.onerror = failed;
    tx.onabort = failed;
    const batch = { key: `${auditId}_${batchIndex}`, auditId, batchIndex, discrepancies, transactionMatches };
    putUnlessHeld(tx, FINDINGS, batch.key, { ...batch, [OWNER]: writer }, '[VDR Store] Findings put failed:', (error) => {
      console.error('[VDR Store] Findings batch write failed:', error);
      reject(new Error(`Findings batch write failed: ${error.message}`));
    }, reject);
  });
}

export async function reassembleFindings(
  auditId: string,
): Promise<{ discrepancies: unknown[]; transactionMatches: unknown[] }> {
  const db = await getDb();
  let batches: FindingsBatch[];
  try {
    const index = db.transaction(FINDINGS, 'readonly').objectStore(FINDINGS).index('auditId');
    batches = ((await requestResult(index.getAll(auditId))) as FindingsBatch[]).filter(ownedBy);
  } catch {
    throw new Error('Failed to reassemble findings');
  }
  batches.sort((a, b) => a.batchIndex - b.batchIndex);
  return {
    discrepancies: batches.flatMap((batch) => batch.discrepancies ?? []),
    transactionMatches: batches.flatMap((batch) => batch.transactionMatches ?? []),
  };
}

export async function deleteFindingBatches(auditId: string): Promise<void> {
  const db = await getDb();
  try {
    const tx = db.transaction(FINDINGS, 'readwrite');
    const done = committed(tx);
    const cursor = tx.objectStore(FINDINGS).index('auditId').openCursor(auditId);
    cursor.onsuccess = () => {
      const at = cursor.result;
      if (!at) return;
      if (ownedBy(at.value)) at.delete();
      at.continue();
    };
    cursor.onerror = () => tx.abort();
    await done;
  } catch {
    throw new Error('Failed to delete finding batches');
  }
}

export async function getStorageQuotaInfo(): Promise<StorageQuotaInfo> {
  try {
    const estimate = typeof navigator !== 'undefined' ? navigator.storage?.estimate : undefined;
    if (!estimate) {
      const resultCount = (await listVDRResultIds()).length;
      return { usedBytes: 0, quotaBytes: 0, percentUsed: 0, resultCount, isNearQuota: resultCount > MAX_RESULTS };
    }
    const { usage, quota } = await navigator.storage.estimate();
    const usedBytes = usage ?? 0;
    const quotaBytes = quota ?? 0;
    const percentUsed = quotaBytes === 0 ? 0 : (usedBytes / quotaBytes) * 100;
    const resultCount = (await listVDRResultIds()).length;
    const isNearQuota = percentUsed > NEAR_QUOTA_PERCENT;
    if (isNearQuota) console.warn('[VDR Store] Storage quota is at', `${percentUsed.toFixed(1)}%`);
    return { usedBytes, quotaBytes, percentUsed, resultCount, isNearQuota };
  } catch (error) {
    console.error('[VDR Store] Failed to get storage quota:', error);
    return { usedBytes: 0, quotaBytes: 0, percentUsed: 0, resultCount: 0, isNearQuota: false };
  }
}

/** Milliseconds since 1970 of a stored createdAt, or NaN when it is not a date. */
function createdAtMs(value: unknown): number {
  if (typeof value !== 'string' && typeof value !== 'number') return Number.NaN;
  return new Date(value).getTime();
}

export async function cleanupOldResults(): Promise<number> {
  const db = await getDb();
  const now = Date.now();
  const records = await ownedResults(db);
  let deleted = 0;
  const recent: { id: string; at: number }[] = [];
  for (const record of records) {
    const at = createdAtMs(record.createdAt);
    if (Number.isNaN(at)) continue; // neither old nor recent: kept, and not counted against the cap
    if (now - at > MAX_AGE_MS) {
      await deleteOwned(db, record.id);
      deleted++;
      console.log('[VDR Store] Deleted old result:', record.id);
    } else {
      recent.push({ id: record.id, at });
    }
  }
  if (recent.length > MAX_RESULTS) {
    recent.sort((a, b) => a.at - b.at);
    for (const { id } of recent.slice(0, recent.length - MAX_RESULTS)) {
      await deleteOwned(db, id);
      deleted++;
      console.log('[VDR Store] Deleted excess result:', id);
    }
  }
  if (deleted > 0) console.log(`[VDR Store] Cleanup complete: ${deleted} results deleted`);
  return deleted;
}

export async function ensureStorageSpace(): Promise<void> {
  const info = await getStorageQuotaInfo();
  if (info.isNearQuota || info.resultCount >= MAX_RESULTS) {
    console.log('[VDR Store] Storage cleanup triggered:', {
      percentUsed: `${info.percentUsed.toFixed(1)}%`,
      resultCount: info.resultCount,
    });
    await cleanupOldResults();
  }
}
