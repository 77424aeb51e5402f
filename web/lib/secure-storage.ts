// Values in localStorage, encrypted with AES-GCM under a key derived (PBKDF2-HMAC-SHA-256) from
// the signed-in user's id or else the build-time pass phrase. The key material ships with the
// page or the session: this keeps stored values unreadable to someone who copies the storage
// files alone, not to code running in the page.
import { config } from './config';

export const DEFAULT_NAMESPACE = 'morv_secure';
const IV_BYTES = 12;
const PBKDF2_ITERATIONS = 100_000;
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export interface SecureStorageOptions {
  namespace?: string;
}

interface Envelope {
  data: unknown;
  timestamp: number;
  expiration?: number;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  if (!BASE64.test(text)) throw new Error('Invalid base64 text');
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/** The AES-GCM key for `material` under `salt`: 256 bits, not exportable, encrypt/decrypt only. */
export async function deriveKey(material: string, salt: string): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey('raw', encoder.encode(material), 'PBKDF2', false, ['deriveKey']);
  return crypto.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: encoder.encode(salt), iterations: PBKDF2_ITERATIONS },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

export class SecureStorage {
  readonly namespace: string;
  private userId: string | undefined;
  private readonly passphrase: string;
  private readonly salt: string;

  constructor(options: SecureStorageOptions = {}) {
    this.namespace = options.namespace || DEFAULT_NAMESPACE;
    this.passphrase = config.localEncryptionPassphrase;
    this.salt = config.localEncryptionSalt;
    // Browsers refuse an empty PBKDF2 salt, so every operation would fail later and quietly.
    if (this.salt === '') {
      throw new Error('SecureStorage needs LOCAL_ENCRYPTION_SALT: set it when the web interface is built');
    }
  }

  setUserId(userId?: string | null): void {
    this.userId = userId ?? undefined;
  }

  private storageKey(key: string): string {
    return `${this.namespace}:${key}`;
  }

  private async key(): Promise<CryptoKey> {
    const material = this.userId ? this.userId : this.passphrase;
    if (material === '') {
      throw new Error('SecureStorage has no key material: no user id and no LOCAL_ENCRYPTION_PASSPHRASE');
    }
    return deriveKey(material, this.salt);
  }

  async setItem(key: string, value: unknown, ttlMs?: number): Promise<void> {
    try {
      const now = Date.now();
      const envelope: Envelope = { data: value, timestamp: now };
      if (ttlMs !== undefined && ttlMs !== 0) envelope.expiration = now + ttlMs;
      const plaintext = encoder.encode(JSON.stringify(envelope));
      const cryptoKey = await this.key();
      const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
      const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, cryptoKey, plaintext));
      const stored = new Uint8Array(IV_BYTES + sealed.length);
      stored.set(iv);
      stored.set(sealed, IV_BYTES);
      localStorage.setItem(this.storageKey(key), bytesToBase64(stored));
    } catch (error) {
      console.error('SecureStorage.setItem failed:', error);
      throw error;
    }
  }

  async getItem<T = unknown>(key: string): Promise<T | null> {
    try {
      const stored = localStorage.getItem(this.storageKey(key));
      if (!stored) return null;
      const envelope = await this.open(stored, await this.key());
      if (envelope.expiration && Date.now() > envelope.expiration) {
        localStorage.removeItem(this.storageKey(key));
        return null;
      }
      return envelope.data as T;
    } catch (error) {
      console.error('SecureStorage.getItem failed:', error);
      return null;
    }
  }

  removeItem(key: string): void {
    localStorage.removeItem(this.storageKey(key));
  }

  clear(): void {
    const prefix = `${this.namespace}:`;
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key !== null && key.startsWith(prefix)) keys.push(key);
    }
    for (const key of keys) localStorage.removeItem(key);
  }

  async cleanupExpired(): Promise<void> {
    const cryptoKey = await this.key();
    const prefix = `${this.namespace}:`;
    const now = Date.now();
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key !== null && key.startsWith(prefix)) keys.push(key);
    }
    const expired: string[] = [];
    for (const key of keys) {
      try {
        const envelope = await this.open(localStorage.getItem(key) ?? '', cryptoKey, false);
        if (envelope.expiration && envelope.expiration < now) expired.push(key);
      } catch {
        // Entries of another key, or damaged ones, are left where they are.
      }
    }
    for (const key of expired) localStorage.removeItem(key);
  }

  private async open(stored: string, cryptoKey: CryptoKey, logFailure = true): Promise<Envelope> {
    let plaintext: ArrayBuffer;
    try {
      const bytes = base64ToBytes(stored);
      plaintext = await crypto.subtle.decrypt(
        { name: 'AES-GCM', iv: bytes.subarray(0, IV_BYTES) },
        cryptoKey,
        bytes.subarray(IV_BYTES),
      );
    } catch (error) {
      if (logFailure) console.error('Decryption failed:', error);
      throw new Error('Failed to decrypt data');
    }
    return JSON.parse(decoder.decode(plaintext)) as Envelope;
  }
}
