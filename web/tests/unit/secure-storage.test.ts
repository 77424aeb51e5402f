import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// PBKDF2 rounds and index builds take a while on a busy machine; nothing here is timed.
vi.setConfig({ testTimeout: 60_000 });

type Module = typeof import('@/lib/secure-storage');
let mod: Module;

const PASSPHRASE = 'morv-test-passphrase';
const SALT = 'morv-test-salt';
// PBKDF2-HMAC-SHA-256, 100,000 iterations, 32 bytes, of the pass phrase and of "user-1".
const PASSPHRASE_KEY = '483799ba724922c221c7e11689cd7d0c720f8283e4a6763415a9f36ca0c7e6f3';
const USER_KEY = '5b8131ed1925c92508a7db0e60a4839d6863df3935a2ec98064eb7d474f1bf82';
const enc = new TextEncoder();
const hex = (bytes: ArrayBuffer) => Buffer.from(bytes).toString('hex');

async function pbkdf2(password: string, salt: string, iterations: number, bytes: number) {
  const base = await crypto.subtle.importKey('raw', enc.encode(password), 'PBKDF2', false, ['deriveBits']);
  return hex(
    await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: enc.encode(salt), iterations }, base, bytes * 8),
  );
}

async function loadWith(env: Record<string, string>): Promise<Module> {
  vi.resetModules();
  for (const name of ['LOCAL_ENCRYPTION_PASSPHRASE', 'LOCAL_ENCRYPTION_SALT', 'LOCAL_STORE_PASSPHRASE', 'LOCAL_STORE_SALT']) {
    vi.stubEnv(name, env[name] ?? '');
  }
  const loaded = await import('@/lib/secure-storage');
  vi.unstubAllEnvs();
  return loaded;
}

beforeAll(async () => {
  mod = await loadWith({ LOCAL_ENCRYPTION_PASSPHRASE: PASSPHRASE, LOCAL_ENCRYPTION_SALT: SALT });
});

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('key derivation', () => {
  it.each([
    ['passwd', 'salt', 1, 64, '55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783'],
    ['Password', 'NaCl', 80000, 64, '4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d'],
    [PASSPHRASE, SALT, 100000, 32, PASSPHRASE_KEY],
    ['user-1', SALT, 100000, 32, USER_KEY],
  ])('PBKDF2-HMAC-SHA-256(%s, %s, %i)', async (password, salt, iterations, bytes, expected) => {
    expect(await pbkdf2(password, salt, iterations, bytes)).toBe(expected);
  });

  it('gives a non-extractable AES-GCM key for encryption only', async () => {
    const key = await mod.deriveKey(PASSPHRASE, SALT);
    expect(key.extractable).toBe(false);
    expect(key.algorithm).toMatchObject({ name: 'AES-GCM', length: 256 });
    expect([...key.usages].sort()).toEqual(['decrypt', 'encrypt']);
  });
});

describe('SecureStorage', () => {
  it('stores base64(IV, ciphertext, tag) of the envelope under the pass-phrase key', async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000, toFake: ['Date'] });
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(array: T) => {
      const bytes = array as unknown as Uint8Array;
      for (let i = 0; i < bytes.length; i++) bytes[i] = i;
      return array;
    });
    await new mod.SecureStorage().setItem('k', { a: 1 });
    // AES-256-GCM of {"data":{"a":1},"timestamp":1700000000000} under PASSPHRASE_KEY, IV 00..0b.
    expect(localStorage.getItem('morv_secure:k')).toBe(
      'AAECAwQFBgcICQoLoZ7KBXu6gd3DMdDGJjm4xg2E6PcE0ZkUfjk0qZJR5DDqpV2LFUxsG3keG/E4u7bTVdxrxe5TnA52eA==',
    );
  });

  it('derives from the user id once one is set, and an entry of another key reads as null and stays', async () => {
    const store = new mod.SecureStorage({ namespace: 'morv_vdr' });
    store.setUserId('user-1');
    await store.setItem('token', 'secret', 60_000);
    const stored = localStorage.getItem('morv_vdr:token')!;
    const bytes = mod.base64ToBytes(stored);
    const raw = await crypto.subtle.importKey('raw', Buffer.from(USER_KEY, 'hex'), 'AES-GCM', false, ['decrypt']);
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, 12) }, raw, bytes.subarray(12));
    const envelope = JSON.parse(new TextDecoder().decode(plain));
    expect(Object.keys(envelope)).toEqual(['data', 'timestamp', 'expiration']);
    expect(envelope.expiration - envelope.timestamp).toBe(60_000);
    expect(stored.length).toBe(4 * Math.ceil((12 + enc.encode(JSON.stringify(envelope)).length + 16) / 3));

    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const other of ['user-2', '', undefined]) {
      store.setUserId(other);
      expect(await store.getItem('token')).toBeNull();
    }
    expect(errors.mock.calls.map((call) => call[0])).toContain('SecureStorage.getItem failed:');
    expect(errors.mock.calls.map((call) => call[0])).toContain('Decryption failed:');
    expect(localStorage.getItem('morv_vdr:token')).toBe(stored);
    store.setUserId('user-1');
    expect(await store.getItem('token')).toBe('secret');
  });

  it('round-trips JSON values with fresh IVs, and an empty user id means the pass phrase', async () => {
    const store = new mod.SecureStorage();
    const value = { list: [1, 'two', null, { three: true }], text: 'ünïcode ✓' };
    await store.setItem('v', value);
    const first = localStorage.getItem('morv_secure:v');
    await store.setItem('v', value);
    expect(localStorage.getItem('morv_secure:v')).not.toBe(first);
    store.setUserId('');
    expect(await store.getItem('v')).toEqual(value);
    expect(await store.getItem('absent')).toBeNull();
  });

  it.each([
    ['no time to live', undefined, 'kept'],
    ['a time to live of 0', 0, 'kept'],
    ['a negative time to live', -1, 'removed'],
  ])('expiry with %s', async (_name, ttl, outcome) => {
    const store = new mod.SecureStorage();
    await store.setItem('e', 'x', ttl);
    const value = await store.getItem('e');
    expect(value === 'x' ? 'kept' : 'removed').toBe(outcome);
    expect(localStorage.getItem('morv_secure:e') !== null ? 'kept' : 'removed').toBe(outcome);
  });

  it('gives null for a value that is not base64 or not a sealed envelope, never parsing it as JSON', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = new mod.SecureStorage();
    for (const bad of ['not base64!', 'AAAA', btoa('{"data":"plain","timestamp":1}')]) {
      localStorage.setItem('morv_secure:bad', bad);
      expect(await store.getItem('bad')).toBeNull();
      expect(localStorage.getItem('morv_secure:bad')).toBe(bad);
    }
  });

  it('clear removes its own namespace only', async () => {
    const general = new mod.SecureStorage();
    const rooms = new mod.SecureStorage({ namespace: 'morv_vdr' });
    await general.setItem('a', 1);
    await rooms.setItem('a', 2);
    localStorage.setItem('morv_securex:a', 'other');
    general.clear();
    expect(localStorage.getItem('morv_secure:a')).toBeNull();
    expect(await rooms.getItem('a')).toBe(2);
    expect(localStorage.getItem('morv_securex:a')).toBe('other');
  });

  it('cleanupExpired removes passed entries and keeps lasting and undecryptable ones', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = new mod.SecureStorage();
    await store.setItem('gone', 1, -10);
    await store.setItem('later', 2, 60_000);
    await store.setItem('forever', 3);
    store.setUserId('someone');
    await store.setItem('foreign', 4, -10);
    store.setUserId(undefined);
    localStorage.setItem('morv_secure:junk', '%%%');
    await store.cleanupExpired();
    const left = Object.keys(localStorage).filter((k) => k.startsWith('morv_secure:')).sort();
    expect(left).toEqual(['morv_secure:foreign', 'morv_secure:forever', 'morv_secure:junk', 'morv_secure:later']);
  });

  it('a refused write logs, fails and leaves the earlier entry', async () => {
    const store = new mod.SecureStorage();
    await store.setItem('k', 'old');
    const before = localStorage.getItem('morv_secure:k');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await expect(store.setItem('k', 'new')).rejects.toThrow('full');
    expect(errors).toHaveBeenCalledWith('SecureStorage.setItem failed:', expect.anything());
    vi.mocked(Storage.prototype.setItem).mockRestore();
    expect(localStorage.getItem('morv_secure:k')).toBe(before);
  });
});

describe('build-time settings', () => {
  it('refuses to start without a salt', async () => {
    const bare = await loadWith({ LOCAL_ENCRYPTION_PASSPHRASE: PASSPHRASE });
    expect(() => new bare.SecureStorage()).toThrow('SecureStorage needs LOCAL_ENCRYPTION_SALT');
  });

  it('without a pass phrase, writes fail until a user id is set', async () => {
    const noPass = await loadWith({ LOCAL_ENCRYPTION_SALT: SALT });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = new noPass.SecureStorage();
    await expect(store.setItem('k', 1)).rejects.toThrow('no key material');
    expect(localStorage.getItem('morv_secure:k')).toBeNull();
    store.setUserId('user-1');
    await store.setItem('k', 1);
    expect(await store.getItem('k')).toBe(1);
  });

  it('accepts the LOCAL_STORE_* names as well', async () => {
    const older = await loadWith({ LOCAL_STORE_PASSPHRASE: PASSPHRASE, LOCAL_STORE_SALT: SALT });
    await new older.SecureStorage().setItem('k', 'v');
    expect(await new mod.SecureStorage().getItem('k')).toBe('v');
  });
});
