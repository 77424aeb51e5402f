// The service through the browser client library the pages use, with its cookie storage:
// every call shape the pages rely on, end to end. Run by tests/suites/backend.sh with
// MORV_TEST_SERVICE_URL and MORV_TEST_ANON_KEY pointing at a running service whose outbox is
// MORV_TEST_OUTBOX.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { createBrowserClient } from '@supabase/ssr';

const url = process.env.MORV_TEST_SERVICE_URL;
const anonKey = process.env.MORV_TEST_ANON_KEY;

// The page's cookie jar, as document.cookie would keep it.
function cookieJar() {
  const cookies = new Map();
  return {
    header: () => [...cookies].map(([name, value]) => `${name}=${encodeURIComponent(value)}`).join('; '),
    names: () => [...cookies.keys()],
    methods: {
      getAll: () => [...cookies].map(([name, value]) => ({ name, value })),
      setAll: (list) => {
        for (const { name, value, options } of list) {
          if (options?.maxAge === 0 || value === '') cookies.delete(name);
          else cookies.set(name, value);
        }
      },
    },
  };
}

// Node 20 has no WebSocket; nothing here subscribes to realtime channels, so a stand-in
// transport only lets the client be constructed.
class NoWebSocket {}

function client(jar) {
  return createBrowserClient(url, anonKey, {
    cookies: jar.methods,
    isSingleton: false,
    realtime: { transport: NoWebSocket },
  });
}

async function newAccount(name) {
  const jar = cookieJar();
  const supabase = client(jar);
  const tag = randomBytes(4).toString('hex');
  const email = `${name}.${tag}@example.com`;
  const password = `pw-${randomBytes(6).toString('hex')}`;
  const username = `${name}_${tag}`;
  const { data, error } = await supabase.auth.signUp({
    email,
    password,
    options: { data: { username, account_type: 'individual' } },
  });
  assert.equal(error, null);
  assert.ok(data.session, 'sign-up starts a session');
  return { jar, supabase, email, password, username, id: data.user.id };
}

test('sign-in, session in cookies, user, password change, reset e-mail and sign-out', async () => {
  const ana = await newAccount('ana');
  assert.ok(ana.jar.names().some((name) => /^sb-.+-auth-token(\.\d+)?$/.test(name)));

  const wrong = await ana.supabase.auth.signInWithPassword({ email: ana.email, password: 'nope-nope' });
  assert.match(wrong.error.message, /Invalid login credentials/);
  const again = await client(cookieJar()).auth.signUp({ email: ana.email, password: 'whatever-1' });
  assert.match(again.error.message, /already registered/);

  // A fresh client on the same cookies (a reload) finds the session.
  const reloaded = client(ana.jar);
  const { data: session } = await reloaded.auth.getSession();
  assert.equal(session.session.user.id, ana.id);
  const { data: user } = await reloaded.auth.getUser();
  assert.equal(user.user.email, ana.email);

  const refreshed = await reloaded.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.notEqual(refreshed.data.session.refresh_token, session.session.refresh_token);

  assert.equal((await reloaded.auth.updateUser({ password: 'a-new-password' })).error, null);
  const signIn = await client(cookieJar()).auth.signInWithPassword({ email: ana.email, password: 'a-new-password' });
  assert.equal(signIn.error, null);

  const resetPage = 'http://127.0.0.1:3000/auth/reset-password';
  const reset = await reloaded.auth.resetPasswordForEmail(ana.email, { redirectTo: resetPage });
  assert.equal(reset.error, null);
  // The mailed link hands this client a code that its stored verifier turns into a session.
  const mail = (await readFile(process.env.MORV_TEST_OUTBOX, 'utf8'))
    .split('\n').filter(Boolean).map((line) => JSON.parse(line)).filter((m) => m.to === ana.email).at(-1);
  const opened = await fetch(mail.link, { redirect: 'manual' });
  assert.equal(opened.status, 303);
  const landing = new URL(opened.headers.get('location'));
  assert.equal(`${landing.origin}${landing.pathname}`, resetPage);
  const exchanged = await reloaded.auth.exchangeCodeForSession(landing.searchParams.get('code'));
  assert.equal(exchanged.error, null);
  assert.equal(exchanged.data.user.email, ana.email);
  assert.equal(exchanged.data.redirectType, 'recovery');

  // The back-end endpoints read the same cookies.
  const organization = await fetch(`${url}/api/organization`, { headers: { Cookie: ana.jar.header() } });
  assert.equal(organization.status, 200);
  assert.deepEqual(await organization.json(), { organization: null });

  await reloaded.auth.signOut();
  assert.equal((await client(ana.jar).auth.getSession()).data.session, null);
  const after = await fetch(`${url}/api/organization`, { headers: { Cookie: ana.jar.header() } });
  assert.equal(after.status, 401);
});

test('operator profiles: insert returning the row, ordered list, single row, update and delete', async () => {
  const ana = await newAccount('prof');
  const ben = await newAccount('other');
  const now = new Date().toISOString();
  const created = await ana.supabase
    .from('app_profiles')
    .insert({ user_id: ana.id, name: 'IB Analyst', role: 'Reconciliation', tags: ['Investment Banking', 'M&A'], last_used: now })
    .select()
    .single();
  assert.equal(created.error, null);
  assert.equal(created.data.name, 'IB Analyst');
  assert.deepEqual(created.data.tags, ['Investment Banking', 'M&A']);
  assert.equal(new Date(created.data.last_used).toISOString(), now);

  const list = () =>
    ana.supabase.from('app_profiles').select('*').order('last_used', { ascending: false, nullsFirst: false })
      .order('created_at', { ascending: false });
  assert.deepEqual((await list()).data.map((p) => p.id), [created.data.id]);
  assert.deepEqual((await ben.supabase.from('app_profiles').select('*')).data, []);

  const one = await ana.supabase.from('app_profiles').select('*').eq('id', created.data.id).single();
  assert.equal(one.data.id, created.data.id);
  const foreign = await ben.supabase.from('app_profiles').select('*').eq('id', created.data.id).single();
  assert.equal(foreign.data, null);
  assert.equal(foreign.error.code, 'PGRST116');

  const planted = await ben.supabase.from('app_profiles').insert({ user_id: ana.id, name: 'x', role: '', tags: [], last_used: now }).select().single();
  assert.equal(planted.error.code, '42501');

  const later = new Date(Date.now() + 60_000).toISOString();
  assert.equal((await ana.supabase.from('app_profiles').update({ last_used: later }).eq('id', created.data.id)).error, null);
  assert.equal(new Date((await list()).data[0].last_used).toISOString(), later);
  assert.equal((await ana.supabase.from('app_profiles').delete().eq('id', created.data.id)).error, null);
  assert.deepEqual((await list()).data, []);
});

test('identity row and audit history through the client', async () => {
  const ana = await newAccount('ident');
  const ben = await newAccount('taken');
  const mine = await ana.supabase.from('profiles').select('username, full_name').eq('id', ana.id).single();
  assert.deepEqual(mine.data, { username: ana.username, full_name: null });

  const clash = await ana.supabase.from('profiles')
    .update({ username: ben.username, full_name: 'Ana', updated_at: new Date().toISOString() }).eq('id', ana.id);
  assert.equal(clash.error.code, '23505');
  const saved = await ana.supabase.from('profiles')
    .update({ username: `${ana.username}x`, full_name: 'Ana A', updated_at: new Date().toISOString() }).eq('id', ana.id);
  assert.equal(saved.error, null);

  const page = await ana.supabase.from('audit_sessions').select('*', { count: 'exact' })
    .eq('user_id', ana.id).order('created_at', { ascending: false }).range(10, 19);
  assert.equal(page.error, null);
  assert.deepEqual(page.data, []);
  assert.equal(page.count, 0);
});
