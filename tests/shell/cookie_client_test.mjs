// The page script's cookie jar under the hosted service's real client library: the session it
// writes in cookies survives a reload and a restart of the app, and its removal deletes them.
//
//   node cookie_client_test.mjs WEB_DIR STATE_FILE write|reload|restart
//
// Each phase is a new page in a new process. `write` stores a session and saves both storages
// to STATE_FILE; `reload` starts from both (the same app session); `restart` from the
// persistent one only (a new app session). Each prints "ok NAME" or "FAIL NAME: why".
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const [webDir, stateFile, phase] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const pageScript = readFileSync(path.join(here, '../../src/shell/page_script.js'), 'utf8');

class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.map.delete(key);
  }
  dump() {
    return Object.fromEntries(this.map);
  }
}

// The few page globals the script and the library touch.
globalThis.window = globalThis;
globalThis.top = globalThis;
globalThis.Document = class Document {};
globalThis.Element = class Element {};
globalThis.document = new Document();
globalThis.location = { protocol: 'morv:', pathname: '/', href: 'morv://localhost/' };
globalThis.addEventListener = () => {};
globalThis.webkit = { messageHandlers: { morv: { postMessage: async () => 'onull' } } };
globalThis.WebSocket = class WebSocket {};  // the client's realtime part is never connected
const saved = phase === 'write' ? { local: {}, session: {} } : JSON.parse(readFileSync(stateFile, 'utf8'));
globalThis.localStorage = new MemoryStorage(saved.local);
globalThis.sessionStorage = new MemoryStorage(phase === 'reload' ? saved.session : {});
(0, eval)(pageScript.replace('"@PROCESS_KEY@"', '"test-key"'));

const { createBrowserClient } = await import(
  pathToFileURL(path.join(webDir, 'node_modules/@supabase/ssr/dist/main/index.js')).href);
const client = () =>
  createBrowserClient('http://127.0.0.1:54321', 'anon-key', {
    isSingleton: false,
    auth: { autoRefreshToken: false, detectSessionInUrl: false },
  });

let failed = 0;
async function check(name, body) {
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}: ${error.message}`);
  }
}
function expect(condition, why) {
  if (!condition) throw new Error(why);
}

// A session large enough to be written in several chunks.
const session = {
  access_token: 'a'.repeat(4000),
  refresh_token: 'refresh-1',
  token_type: 'bearer',
  expires_in: 3600,
  expires_at: Math.floor(Date.now() / 1000) + 3600,
  user: { id: 'u-1', aud: 'authenticated', email: 'analyst@morv.example', user_metadata: { bio: 'b'.repeat(3000) } },
};
const sessionToken = async () => (await client().auth.getSession()).data.session?.access_token;

if (phase === 'write') {
  await check('the library writes the session in chunked cookies', async () => {
    const writer = client();
    await writer.auth.storage.setItem(writer.auth.storageKey, JSON.stringify(session));
    const names = document.cookie.split('; ').map((pair) => pair.split('=')[0]);
    expect(names.includes(`${writer.auth.storageKey}.0`) && names.includes(`${writer.auth.storageKey}.1`),
      `cookies: ${names.join(', ')}`);
    expect((await sessionToken()) === session.access_token, 'a new client reads the session back');
  });
  writeFileSync(stateFile, JSON.stringify({ local: localStorage.dump(), session: sessionStorage.dump() }));
} else if (phase === 'reload') {
  await check('the session survives a reload', async () => {
    expect((await sessionToken()) === session.access_token, 'no session after the reload');
  });
} else {
  await check('the session survives a restart', async () => {
    expect((await sessionToken()) === session.access_token, 'no session after the restart');
  });
  await check('removing the session deletes its cookies', async () => {
    const remover = client();
    await remover.auth.storage.removeItem(remover.auth.storageKey);
    expect(!document.cookie.includes(remover.auth.storageKey), `left: ${document.cookie.slice(0, 80)}`);
    expect((await sessionToken()) === undefined, 'the session is still readable');
  });
}
process.exit(failed ? 1 : 0);
