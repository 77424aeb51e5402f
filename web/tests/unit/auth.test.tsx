import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, renderHook, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { makeFakeAuth, router } from './fake-auth';

const fake = { auth: makeFakeAuth() };
vi.mock('next/navigation', () => ({ useRouter: () => router, usePathname: () => '/' }));
vi.mock('@/lib/supabase/client', () => ({ createClient: () => fake }));

import { AuthProvider, signupUsername, useAuth } from '@/lib/auth';

beforeEach(() => {
  fake.auth = makeFakeAuth();
  vi.clearAllMocks();
});

const wrapper = ({ children }: { children: ReactNode }) => <AuthProvider>{children}</AuthProvider>;

describe('sign-in context', () => {
  it.each([
    ['ana@firm.com', undefined, 'ana'],
    ['ana@firm.com', '', 'ana'],
    ['ana@firm.com', 'ana_1', 'ana_1'],
    ['no-at-sign', undefined, 'no-at-sign'],
    ['a@b@c.com', undefined, 'a'],
  ])('signs up %s with username %j as %s', (email, username, expected) => {
    expect(signupUsername(email, username)).toBe(expected);
  });

  it('fails outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Reader() {
      useAuth();
      return null;
    }
    expect(() => render(<Reader />)).toThrow('useAuth must be used within an AuthProvider');
  });

  it('loads the session, then follows session events', async () => {
    fake.auth.session = { user: { id: 'u1', email: 'a@b.co' } };
    const { result } = renderHook(() => useAuth(), { wrapper });
    expect(result.current.isLoading).toBe(true);
    expect(result.current.user).toBeNull();
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.isAuthenticated).toBe(true);
    act(() => fake.auth.emit('SIGNED_OUT', null));
    expect(result.current.isAuthenticated).toBe(false);
    expect(result.current.session).toBeNull();
  });

  it('becomes signed in only when the session event arrives, not when login answers', async () => {
    const { result } = renderHook(() => useAuth(), { wrapper });
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    let answer: unknown;
    await act(async () => {
      answer = await result.current.login(' Ana@Firm.com ', 'pw');
    });
    expect(answer).toEqual({ success: true });
    expect(fake.auth.signInWithPassword).toHaveBeenCalledWith({ email: ' Ana@Firm.com ', password: 'pw' });
    expect(router.refresh).toHaveBeenCalledTimes(1);
    expect(router.push).not.toHaveBeenCalled();
    expect(result.current.isAuthenticated).toBe(false);
    act(() => fake.auth.emit('SIGNED_IN', { user: { id: 'u1', email: 'ana@firm.com' } }));
    expect(result.current.isAuthenticated).toBe(true);
  });

  it('answers failures as records, never as exceptions', async () => {
    const { result } = renderHook(() => useAuth(), { wrapper });
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    fake.auth.signInWithPassword.mockResolvedValueOnce({ data: {}, error: { message: 'Invalid login credentials' } });
    fake.auth.signUp.mockRejectedValueOnce(new Error('offline'));
    await act(async () => {
      expect(await result.current.login('a@b.co', 'pw')).toEqual({ success: false, error: 'Invalid login credentials' });
      expect(await result.current.signup('ana@firm.com', 'pw')).toEqual({ success: false, error: 'offline' });
      expect(await result.current.signup('ana@firm.com', 'pw')).toEqual({ success: true });
    });
    expect(fake.auth.signUp).toHaveBeenLastCalledWith({
      email: 'ana@firm.com',
      password: 'pw',
      options: { data: { username: 'ana', account_type: 'individual' } },
    });
    expect(router.refresh).not.toHaveBeenCalled();
  });

  it('signs out, then goes to the sign-in page', async () => {
    const { result } = renderHook(() => useAuth(), { wrapper });
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    await act(async () => result.current.logout());
    expect(fake.auth.signOut).toHaveBeenCalledTimes(1);
    expect(router.push).toHaveBeenCalledWith('/login');
    expect(router.refresh).toHaveBeenCalled();
  });

  it('stops listening on unmount', async () => {
    const { result, unmount } = renderHook(() => useAuth(), { wrapper });
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(fake.auth.listeners).toHaveLength(1);
    unmount();
    expect(fake.auth.listeners).toHaveLength(0);
  });

  it('shares one client per page', async () => {
    vi.doUnmock('@/lib/supabase/client');
    vi.resetModules();
    const { createClient } = await import('@/lib/supabase/client');
    expect(createClient()).toBe(createClient());
  });
});

describe('provider renders its children', () => {
  it('immediately, while loading', () => {
    render(
      <AuthProvider>
        <p>child</p>
      </AuthProvider>,
    );
    expect(screen.getByText('child')).toBeTruthy();
  });
});
