import { vi } from 'vitest';

type Listener = (event: string, session: unknown) => void;

/** A stand-in for the hosted service's auth client with controllable answers. */
export function makeFakeAuth() {
  const listeners: Listener[] = [];
  const auth = {
    session: null as null | { user: { id: string; email: string } },
    getSession: vi.fn(async () => ({ data: { session: auth.session }, error: null })),
    getUser: vi.fn(async () => ({ data: { user: auth.session?.user ?? null }, error: null })),
    onAuthStateChange: vi.fn((listener: Listener) => {
      listeners.push(listener);
      return { data: { subscription: { unsubscribe: vi.fn(() => listeners.splice(listeners.indexOf(listener), 1)) } } };
    }),
    signInWithPassword: vi.fn(async (_: { email: string; password: string }) => ({ data: {}, error: null as null | { message: string } })),
    signUp: vi.fn(async (_: unknown) => ({ data: {}, error: null as null | { message: string } })),
    signOut: vi.fn(async () => ({ error: null })),
    resetPasswordForEmail: vi.fn(async (_email: string, _options: unknown) => ({ data: {}, error: null as null | { message: string } })),
    emit(event: string, session: typeof auth.session) {
      auth.session = session;
      for (const listener of listeners.slice()) listener(event, session);
    },
    listeners,
  };
  return auth;
}

export const router = { replace: vi.fn(), push: vi.fn(), refresh: vi.fn(), back: vi.fn(), forward: vi.fn(), prefetch: vi.fn() };
