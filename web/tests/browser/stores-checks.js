// Checks of the browser stores and the matcher worker, run inside a page of the test export's
// stores harness, both in Chromium (tests/browser/stores.mjs) and in the desktop window
// (tests/shell/window_stores.py). The file is one object expression: each entry resolves to a
// list of failure texts, empty when the check holds.
({
  async secure() {
    const failures = [];
    const expect = (ok, text) => ok || failures.push(text);
    const { SecureStorage } = window.__morvStores;
    localStorage.clear();
    const store = new SecureStorage();
    await store.setItem('k', { a: 1, list: [1, 'two'] });
    const stored = localStorage.getItem('morv_secure:k');
    const bytes = Uint8Array.from(atob(stored), (c) => c.charCodeAt(0));
    // The test export's pass phrase and salt through PBKDF2-HMAC-SHA-256, 100,000 iterations.
    const keyHex = '483799ba724922c221c7e11689cd7d0c720f8283e4a6763415a9f36ca0c7e6f3';
    const raw = Uint8Array.from(keyHex.match(/../g), (h) => parseInt(h, 16));
    const key = await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['decrypt']);
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.slice(0, 12) }, key, bytes.slice(12));
    const envelope = JSON.parse(new TextDecoder().decode(plain));
    expect(JSON.stringify(Object.keys(envelope)) === '["data","timestamp"]', `envelope keys ${Object.keys(envelope)}`);
    expect(bytes.length === 12 + new TextEncoder().encode(JSON.stringify(envelope)).length + 16, 'stored length');
    expect(JSON.stringify(await store.getItem('k')) === '{"a":1,"list":[1,"two"]}', 'round trip');
    store.setUserId('user-1');
    expect((await store.getItem('k')) === null, 'another key reads null');
    expect(localStorage.getItem('morv_secure:k') === stored, 'the entry stays');
    await store.setItem('mine', 'u1');
    store.setUserId(undefined);
    expect(JSON.stringify(await store.getItem('k')) === '{"a":1,"list":[1,"two"]}', 'pass phrase again');
    await store.setItem('short', 1, -1);
    expect((await store.getItem('short')) === null && localStorage.getItem('morv_secure:short') === null, 'expiry');
    await store.setItem('soon', 1, -1);
    const rooms = new SecureStorage({ namespace: 'morv_vdr' });
    await rooms.setItem('r', 2);
    await store.cleanupExpired();
    expect(localStorage.getItem('morv_secure:soon') === null, 'cleanupExpired removes passed entries');
    expect(localStorage.getItem('morv_secure:mine') !== null, 'cleanupExpired keeps undecryptable entries');
    store.clear();
    expect(localStorage.getItem('morv_secure:k') === null && (await rooms.getItem('r')) === 2, 'clear is per namespace');
    localStorage.clear();
    return failures;
  },

  async results() {
    const failures = [];
    const expect = (ok, text) => ok || failures.push(text);
    const r = window.__morvStores.results;
    r.setVDRResultsUser('user-a');
    await r.clearAllVDRResults();
    await r.deleteFindingBatches('audit-1');
    const now = Date.now();
    await r.storeVDRResult({ id: 'audit-1', createdAt: new Date(now).toISOString(), discrepancies: [1, 2], extra: 'x' });
    await r.storeVDRResult({ id: 'audit-0', createdAt: now - 40 * 86400000, discrepancies: [] });
    expect(JSON.stringify(await r.listVDRResultIds()) === '["audit-0","audit-1"]', 'ids in key order');
    const got = await r.getVDRResult('audit-1');
    expect(got && got.extra === 'x' && got.discrepancies.length === 2 && !('vdrStoreOwner' in got), 'record as given');
    for (const i of [2, 0, 1]) await r.appendFindingsBatch('audit-1', i, [`d${i}`], [`t${i}`]);
    await r.appendFindingsBatch('audit-1', 1, ['d1b'], ['t1b']);
    const joined = await r.reassembleFindings('audit-1');
    expect(JSON.stringify(joined) === '{"discrepancies":["d0","d1b","d2"],"transactionMatches":["t0","t1b","t2"]}', `joined ${JSON.stringify(joined)}`);
    r.setVDRResultsUser('user-b');
    expect((await r.listVDRResultIds()).length === 0, 'another user sees no ids');
    expect((await r.getVDRResult('audit-1')) === null, 'another user reads null');
    expect((await r.reassembleFindings('audit-1')).discrepancies.length === 0, 'another user sees no findings');
    const refused = await r.storeVDRResult({ id: 'audit-1', createdAt: now, discrepancies: [] }).then(() => 'stored', (e) => e.message);
    expect(refused === 'Failed to store VDR result: "audit-1" belongs to another account', `another user's write: ${refused}`);
    const batch = await r.appendFindingsBatch('audit-1', 0, ['b'], []).then(() => 'stored', (e) => e.message);
    expect(batch === 'Findings batch write failed: "audit-1_0" belongs to another account', `another user's batch: ${batch}`);
    r.setVDRResultsUser('user-a');
    expect((await r.cleanupOldResults()) === 1, 'the 40-day-old result is cleaned up');
    const quota = await r.getStorageQuotaInfo();
    expect(quota.resultCount === 1 && typeof quota.isNearQuota === 'boolean', `quota ${JSON.stringify(quota)}`);
    if (!navigator.storage?.estimate) expect(quota.quotaBytes === 0 && quota.isNearQuota === false, 'record-count fallback');
    await r.deleteFindingBatches('audit-1');
    expect((await r.reassembleFindings('audit-1')).discrepancies.length === 0, 'batches deleted');
    await r.clearAllVDRResults();
    return failures;
  },

  async upgrade() {
    const failures = [];
    const expect = (ok, text) => ok || failures.push(text);
    const r = window.__morvStores.results;
    const request = (req) => new Promise((resolve, reject) => {
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
      req.onblocked = () => reject(new Error('blocked'));
    });
    await request(indexedDB.deleteDatabase('morv_vdr_results'));
    // The database as a version-2 client created and wrote it: no owners anywhere.
    const open = indexedDB.open('morv_vdr_results', 2);
    open.onupgradeneeded = () => {
      open.result.createObjectStore('results', { keyPath: 'id' });
      open.result.createObjectStore('findings', { keyPath: 'key' }).createIndex('auditId', 'auditId');
    };
    const old = await request(open);
    const tx = old.transaction(['results', 'findings'], 'readwrite');
    tx.objectStore('results').put({ id: 'old-result', createdAt: Date.now(), discrepancies: [] });
    for (const i of [1, 0]) tx.objectStore('findings').put({ key: `audit-v2_${i}`, auditId: 'audit-v2', batchIndex: i, discrepancies: [`d${i}`], transactionMatches: [] });
    await new Promise((resolve) => (tx.oncomplete = resolve));
    old.close();

    r.setVDRResultsUser('user-a');
    expect((await r.listVDRResultIds()).length === 0, 'the upgrade drops the results');
    const kept = await r.reassembleFindings('audit-v2');
    expect(JSON.stringify(kept.discrepancies) === '["d0","d1"]', `batches kept and readable: ${JSON.stringify(kept)}`);
    r.setVDRResultsUser('user-b');
    expect((await r.reassembleFindings('audit-v2')).discrepancies.length === 2, 'readable by every account');
    await r.deleteFindingBatches('audit-v2');
    r.setVDRResultsUser('user-a');
    expect((await r.reassembleFindings('audit-v2')).discrepancies.length === 0, 'deletable');
    return failures;
  },

  async worker() {
    const failures = [];
    const expect = (ok, text) => ok || failures.push(text);
    const { createDiscrepancyWorker, DiscrepancyClient } = window.__morvStores;
    const worker = createDiscrepancyWorker();
    const messages = [];
    const replies = new Map();
    let wake = () => {};
    worker.onmessage = (event) => {
      messages.push(event.data);
      if (event.data.id !== undefined) replies.set(event.data.id, event.data);
      wake();
    };
    const until = async (test, ms) => {
      const end = Date.now() + ms;
      while (!test() && Date.now() < end) await new Promise((resolve) => { wake = resolve; setTimeout(resolve, 100); });
      return test();
    };
    expect(await until(() => messages.length > 0, 20000), 'the worker posts ready');
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(JSON.stringify(messages) === '[{"type":"ready"}]', `idle worker posts only ready: ${JSON.stringify(messages)}`);

    let seed = 7;
    const random = () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 4294967296);
    const unit = (dim) => {
      const v = Float32Array.from({ length: dim }, () => random() - 0.5);
      const n = Math.hypot(...v);
      return v.map((x) => x / n);
    };
    const send = (id, sources, targets, threshold, extra = {}) => {
      const s = sources.map((v) => v.buffer);
      const t = targets.map((v) => v.buffer);
      worker.postMessage({ id, input: { sourceEmbeddings: s, targetEmbeddings: t, dim: 8, threshold, ...extra } }, [...s, ...t]);
      expect(s.every((b) => b.byteLength === 0), `request ${id}: buffers transferred`);
    };
    const targets = Array.from({ length: 600 }, () => unit(8));
    const sources = targets.slice(0, 200).map((v) => Float32Array.from(v));
    send(1, sources, targets.map((v) => Float32Array.from(v)), 0.99);
    worker.postMessage({ id: 2, input: { sourceEmbeddings: [], dim: 8, threshold: 0.5 } });
    send(3, [], [], 0.5);
    send(4, [unit(4)], Array.from({ length: 200000 }, () => unit(4)), 2);
    worker.postMessage(null);
    expect(await until(() => replies.size === 4, 50000), `four replies, got ${[...replies.keys()]}`);
    const approx = replies.get(1);
    expect(approx?.type === 'result' && approx.data.matches.length >= 198 && approx.data.comparisons_made <= 2000, `approximate path ${JSON.stringify(approx?.data?.comparisons_made)}`);
    expect(replies.get(2)?.type === 'error' && typeof replies.get(2).error === 'string', 'missing targets answer an error');
    expect(replies.get(3)?.type === 'result' && replies.get(3).data.matches.length === 0, 'empty lists give no matches');
    expect(replies.get(4)?.type === 'result' && replies.get(4).data.comparisons_made === 200000, 'one source scans exhaustively');
    expect(messages.length === 5, 'exactly one reply per request');
    worker.terminate();

    const client = new DiscrepancyClient();
    const a = [Float32Array.of(1, 0), Float32Array.of(0, 1)];
    const [first, second] = await Promise.all([
      client.match({ sources: a, targets: [Float32Array.of(0, 1), Float32Array.of(1, 0)], threshold: 0.5 }),
      client.match({ sources: [a[0]], targets: [a[0]], threshold: 0.5 }),
    ]);
    expect(JSON.stringify(first.matches.map((m) => [m.source_index, m.target_index])) === '[[0,1],[1,0]]', 'client match');
    expect(second.matches.length === 1 && a[0][0] === 1, 'client keeps the caller arrays');
    client.terminate();
    return failures;
  },
})
