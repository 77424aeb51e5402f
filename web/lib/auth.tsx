'use client';

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useRouter } from 'next/navigation';
import type { Session, User } from '@supabase/supabase-js';

export interface AuthResult {
  success: boolean;
  error?: string;
}

export interface AuthContextValue {
  user: User | null;
  session: Session | null;
  isLoading: boolean;
  isAuthenticated: boolean;
  login: (email: string, password: string) => Promise<AuthResult>;
  signup: (email: string, password: string, username?: string) => Promise<AuthResult>;
  logout: () => Promise<void>;
}

const AuthContext = createContext<AuthContextValue | null>(null);

const NOT_CONFIGURED: AuthResult = { success: false, error: 'Authentication not configured' };

// The client library is kept out of the first load: it is fetched once the provider has mounted.
const loadClient = () => import('./supabase/client').then((module) => module.createClient());

/** The username sent at sign-up: the given one, else the e-mail address up to its first "@". */
export function signupUsername(email: string, username?: string): string {
  if (username) return username;
  const at = email.indexOf('@');
  return at === -1 ? email : email.slice(0, at);
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const router = useRouter();
  const [user, setUser] = useState<User | null>(null);
  const [session, setSession] = useState<Session | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const ready = useRef(false);

  useEffect(() => {
    ready.current = true;
    let unsubscribe: (() => void) | null = null;
    let active = true;
    (async () => {
      const client = await loadClient();
      if (!active) return;
      const { data } = await client.auth.getSession();
      if (!active) return;
      setSession(data.session ?? null);
      setUser(data.session?.user ?? null);
      setIsLoading(false);
      const { data: listener } = client.auth.onAuthStateChange((_event, next) => {
        setSession(next ?? null);
        setUser(next?.user ?? null);
        setIsLoading(false);
      });
      if (active) unsubscribe = () => listener.subscription.unsubscribe();
      else listener.subscription.unsubscribe();
    })().catch(() => {
      // An unreachable service leaves the page signed out rather than loading for ever.
      if (active) setIsLoading(false);
    });
    return () => {
      active = false;
      unsubscribe?.();
    };
  }, []);

  const login = useCallback(
    async (email: string, password: string): Promise<AuthResult> => {
      if (!ready.current) return NOT_CONFIGURED;
      try {
        const client = await loadClient();
        const { error } = await client.auth.signInWithPassword({ email, password });
        if (error) return { success: false, error: error.message };
        router.refresh();
        return { success: true };
      } catch (error) {
        return { success: false, error: error instanceof Error ? error.message : String(error) };
      }
    },
    [router],
  );

  const signup = useCallback(async (email: string, password: string, username?: string): Promise<AuthResult> => {
    if (!ready.current) return NOT_CONFIGURED;
    try {
      const client = await loadClient();
      const { error } = await client.auth.signUp({
        email,
        password,
        options: { data: { username: signupUsername(email, username), account_type: 'individual' } },
      });
      if (error) return { success: false, error: error.message };
      return { success: true };
    } catch (error) {
      return { success: false, error: error instanceof Error ? error.message : String(error) };
    }
  }, []);

  const logout = useCallback(async () => {
    if (ready.current) {
      try {
        const client = await loadClient();
        await client.auth.signOut();
      } catch {
        // A failed sign-out still leaves for the sign-in page.
      }
    }
    router.push('/login');
    if (ready.current) router.refresh();
  }, [router]);

  const value = useMemo<AuthContextValue>(
    () => ({ user, session, isLoading, isAuthenticated: user !== null, login, signup, logout }),
    [user, session, isLoading, login, signup, logout],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

/**
 * The signed-in user's id: undefined while the session loads, null when nobody is signed in or
 * there is no provider above.
 */
export function useSessionUserId(): string | null | undefined {
  const value = useContext(AuthContext);
  return value?.isLoading ? undefined : (value?.user?.id ?? null);
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within an AuthProvider');
  return value;
}
