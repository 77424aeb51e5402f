import 'fake-indexeddb/auto';
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeFakeAuth, router } from './fake-auth';

// PBKDF2 rounds take a while on a busy machine; nothing here is timed.
vi.setConfig({ testTimeout: 60_000 });

const fake = { auth: makeFakeAuth() };
vi.mock('next/navigation', () => ({ useRouter: () => router, usePathname: () => '/app/dashboard/' }));
vi.mock('@/lib/supabase/client', () => ({ createClient: () => fake }));

type Services = import('@/lib/workspace-services').WorkspaceServices;

/** The services, the sign-in context and the results store of one build's settings. */
async function loadWith(env: Record<string, string>) {
  vi.resetModules();
  for (const name of ['LOCAL_ENCRYPTION_PASSPHRASE', 'LOCAL_ENCRYPTION_SALT', 'LOCAL_STORE_PASSPHRASE', 'LOCAL_STORE_SALT']) {
    vi.stubEnv(name, env[name] ?? '');
  }
  const [services, auth, results, connectors] = await Promise.all([
    import('@/lib/workspace-services'),
    import('@/lib/auth'),
    import('@/lib/vdr-results-store'),
    import('@/lib/connectors'),
  ]);
  vi.unstubAllEnvs();
  return { ...services, ...auth, results, connectors };
}

async function mounted(env: Record<string, string>) {
  const lib = await loadWith(env);
  const seen: { services?: Services } = {};
  function Probe() {
    seen.services = lib.useWorkspaceServices();
    return null;
  }
  const view = render(
    <lib.AuthProvider>
      <Probe />
    </lib.AuthProvider>,
  );
  await vi.waitFor(() => expect(fake.auth.listeners).toHaveLength(1));
  await settle();
  return { lib, services: seen.services!, view };
}

/** Lets the session load, the effects run and the results store's chunk answer. */
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 50)));

const user = (id: string) => ({ user: { id, email: `${id}@example.test` } });
async function signIn(id: string) {
  await act(async () => fake.auth.emit('SIGNED_IN', user(id)));
  await settle();
}
async function signOut() {
  await act(async () => fake.auth.emit('SIGNED_OUT', null));
  await settle();
}

beforeEach(() => {
  fake.auth = makeFakeAuth();
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('workspace services', () => {
  it('creates the two stores, one connector per service and keeps the matcher factory', async () => {
    const { lib, services } = await mounted({ LOCAL_ENCRYPTION_PASSPHRASE: 'p', LOCAL_ENCRYPTION_SALT: 's' });
    expect(services.secure.namespace).toBe('morv_secure');
    expect(services.vdr.namespace).toBe('morv_vdr');
    expect(services.box).toBeInstanceOf(lib.connectors.BoxConnector);
    expect(services.dropbox).toBeInstanceOf(lib.connectors.DropboxConnector);
    expect(services.createMatcherWorker.name).toBe('createDiscrepancyWorker');
  });

  it("follows the signed-in user: a second account on the same window reads none of the first one's entries", async () => {
    const { lib, services } = await mounted({ LOCAL_ENCRYPTION_PASSPHRASE: 'p', LOCAL_ENCRYPTION_SALT: 's' });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await signIn('user-a');
    await services.vdr.setItem('room', 'of a');
    await lib.results.storeVDRResult({ id: 'audit-a', createdAt: Date.now(), discrepancies: [] });

    await signOut();
    expect(await services.vdr.getItem('room')).toBeNull(); // the pass phrase's key now
    await signIn('user-b');
    expect(await services.vdr.getItem('room')).toBeNull();
    expect(await lib.results.getVDRResult('audit-a')).toBeNull();
    expect(await lib.results.listVDRResultIds()).toEqual([]);
    expect(errors).toHaveBeenCalledWith('SecureStorage.getItem failed:', expect.anything());

    await signIn('user-a');
    expect(await services.vdr.getItem('room')).toBe('of a');
    expect(await lib.results.listVDRResultIds()).toEqual(['audit-a']);
    await lib.results.clearAllVDRResults();
  });

  it('a result written while the session loads waits for it and belongs to the user it names', async () => {
    let release: () => void = () => {};
    fake.auth.session = user('user-a');
    const loaded = fake.auth.getSession.getMockImplementation()!;
    fake.auth.getSession.mockImplementationOnce(() => new Promise((resolve) => (release = () => resolve(loaded()))));
    const lib = await loadWith({ LOCAL_ENCRYPTION_PASSPHRASE: 'p', LOCAL_ENCRYPTION_SALT: 's' });
    function Probe() {
      lib.useWorkspaceServices();
      return null;
    }
    render(
      <lib.AuthProvider>
        <Probe />
      </lib.AuthProvider>,
    );
    await settle();
    const write = lib.results.storeVDRResult({ id: 'early', createdAt: Date.now(), discrepancies: [] });
    await settle();
    release();
    await settle();
    await write;
    expect(await lib.results.listVDRResultIds()).toEqual(['early']);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    await signOut();
    await expect(lib.results.storeVDRResult({ id: 'late', createdAt: Date.now(), discrepancies: [] })).rejects.toThrow(
      'Failed to store VDR result: nobody is signed in',
    );
    await signIn('user-a');
    expect(await lib.results.listVDRResultIds()).toEqual(['early']);
    await lib.results.clearAllVDRResults();
  });

  it('a store that cannot be created logs one error and fails each operation with it; the rest stands', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { services } = await mounted({ LOCAL_ENCRYPTION_PASSPHRASE: 'p' });
    const reason = 'SecureStorage needs LOCAL_ENCRYPTION_SALT: set it when the web interface is built';
    expect(errors.mock.calls.filter(([text]) => String(text).includes('morv_secure'))).toHaveLength(1);
    expect(errors.mock.calls.filter(([text]) => String(text).includes('morv_vdr'))).toHaveLength(1);
    for (const store of [services.secure, services.vdr]) {
      await expect(store.setItem('k', 1)).rejects.toThrow(reason);
      await expect(store.getItem('k')).rejects.toThrow(reason);
      await expect(store.cleanupExpired()).rejects.toThrow(reason);
      expect(() => store.removeItem('k')).toThrow(reason);
      expect(() => store.clear()).toThrow(reason);
    }
    await signIn('user-a'); // the user id still reaches it without failing the workspace
    expect(services.box.type).toBe('box');
  });
});
