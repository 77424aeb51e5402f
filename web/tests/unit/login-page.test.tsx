import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { makeFakeAuth, router } from './fake-auth';

const fake = { auth: makeFakeAuth() };
vi.mock('next/navigation', () => ({ useRouter: () => router, usePathname: () => '/login/' }));
vi.mock('@/lib/supabase/client', () => ({ createClient: () => fake }));

import { AuthProvider } from '@/lib/auth';
import { LoginPage } from '@/app/login/LoginPage';

async function open(search = '') {
  window.history.replaceState(null, '', `/login/${search}`);
  render(
    <AuthProvider>
      <LoginPage />
    </AuthProvider>,
  );
  await screen.findByRole('heading', { level: 1 });
}

const type = (label: RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const submit = () => fireEvent.submit(document.querySelector('form')!);

beforeEach(() => {
  fake.auth = makeFakeAuth();
  vi.clearAllMocks();
});

describe('sign-in page', () => {
  it.each([
    ['', 'Sign in to MORV', 'Sign in'],
    ['?mode=signup', 'Create your account', 'Create account'],
    ['?mode=forgot-password', 'Reset your password', 'Send reset link'],
    ['?mode=other', 'Sign in to MORV', 'Sign in'],
  ])('query %j opens %s', async (search, heading, button) => {
    await open(search);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(heading);
    expect(screen.getByRole('button', { name: button })).toBeTruthy();
    expect(document.activeElement?.id).toBe('email');
  });

  it('shows five field errors at once for an empty sign-up', async () => {
    await open('?mode=signup');
    submit();
    const alerts = screen.getAllByRole('alert').map((a) => a.textContent);
    expect(alerts).toEqual([
      'Email is required',
      'Username is required',
      'Password is required',
      'Please confirm your password',
      'You must accept the terms to continue',
    ]);
    expect(fake.auth.signUp).not.toHaveBeenCalled();
  });

  it('ends a sign-in on the return path', async () => {
    await open('?next=/app/audits&redirect=/other');
    type(/Email address/, 'ana@firm.com');
    type(/^Password/, 'Secret123');
    submit();
    await waitFor(() => expect(router.replace).toHaveBeenCalledWith('/app/audits'));
    expect(fake.auth.signInWithPassword).toHaveBeenCalledWith({ email: 'ana@firm.com', password: 'Secret123' });
  });

  it.each([
    ['?next=//elsewhere', '/app'],
    ['?next=%2F%09%2Fevil.example', '/app'],
    ['?redirect=https://evil.example', '/app'],
  ])('replaces an unsafe return path %s with %s', async (search, expected) => {
    await open(search);
    type(/Email address/, 'ana@firm.com');
    type(/^Password/, 'Secret123');
    submit();
    await waitFor(() => expect(router.replace).toHaveBeenCalledWith(expected));
  });

  it('sends an already signed-in user on', async () => {
    fake.auth.session = { user: { id: 'u', email: 'a@b.co' } };
    window.history.replaceState(null, '', '/login/?next=/app/profiles');
    render(
      <AuthProvider>
        <LoginPage />
      </AuthProvider>,
    );
    await waitFor(() => expect(router.replace).toHaveBeenCalledWith('/app/profiles'));
  });

  it.each([
    ['login', 'Invalid login credentials', 'Invalid email or password. Please check your credentials and try again.'],
    ['login', 'Email not confirmed', 'Please verify your email address before signing in.'],
    ['login', 'Service unavailable', 'Service unavailable'],
    ['signup', 'weak password', 'Password does not meet security requirements. Use at least 8 characters.'],
    ['signup', 'Password rejected', 'Password rejected'],
  ])('%s error %j shows %j and keeps the values', async (mode, error, shown) => {
    await open(mode === 'signup' ? '?mode=signup' : '');
    type(/Email address/, 'ana@firm.com');
    type(/^Password/, 'Secret123');
    if (mode === 'signup') {
      type(/Username/, 'ana_1');
      type(/Confirm password/, 'Secret123');
      fireEvent.click(screen.getByRole('checkbox'));
      fake.auth.signUp.mockResolvedValueOnce({ data: {}, error: { message: error } });
    } else {
      fake.auth.signInWithPassword.mockResolvedValueOnce({ data: {}, error: { message: error } });
    }
    submit();
    const box = await screen.findByRole('alert');
    expect(box.textContent).toBe(shown);
    expect((screen.getByLabelText(/Email address/) as HTMLInputElement).value).toBe('ana@firm.com');
    expect(screen.getByRole('button', { name: mode === 'signup' ? 'Create account' : 'Sign in' })).toBeTruthy();
    expect(router.replace).not.toHaveBeenCalled();
  });

  it('disables every input and shows the busy text while signing in', async () => {
    await open();
    let finish!: (value: { data: object; error: null }) => void;
    fake.auth.signInWithPassword.mockReturnValueOnce(new Promise((resolve) => (finish = resolve)));
    type(/Email address/, 'ana@firm.com');
    type(/^Password/, 'Secret123');
    submit();
    const busy = await screen.findByRole('button', { name: 'Signing in...' });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByLabelText(/Email address/) as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByLabelText(/^Password/) as HTMLInputElement).disabled).toBe(true);
    await act(async () => finish({ data: {}, error: null }));
  });

  it('switching to login clears the username and keeps the e-mail address', async () => {
    await open('?mode=signup');
    type(/Email address/, 'ana@firm.com');
    type(/Username/, 'ana_1');
    submit();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(window.location.pathname + window.location.search).toBe('/login');
    expect(screen.queryAllByRole('alert')).toHaveLength(0);
    expect((screen.getByLabelText(/Email address/) as HTMLInputElement).value).toBe('ana@firm.com');
    fireEvent.click(screen.getByRole('button', { name: 'Sign up' }));
    expect(window.location.search).toBe('?mode=signup');
    expect((screen.getByLabelText(/Username/) as HTMLInputElement).value).toBe('');
  });

  it.each([
    ['Abcdefghij1!', 'strong', 'Strong password'],
    ['Abcdefgh1', 'medium', 'Medium strength'],
    ['abcdefgh', 'weak', 'Weak password'],
  ])('sign-up password %j shows the %s meter', async (password, strength, label) => {
    await open('?mode=signup');
    expect(screen.queryByTestId('strength-meter')).toBeNull();
    type(/^Password/, password);
    const meter = screen.getByTestId('strength-meter');
    expect(meter.dataset.strength).toBe(strength);
    expect(within(meter).getByText(label)).toBeTruthy();
  });

  it('shows the sign-up panel, and a failed resend inside it', async () => {
    await open('?mode=signup');
    type(/Email address/, 'ana@firm.com');
    type(/Username/, 'ana_1');
    type(/^Password/, 'Secret123');
    type(/Confirm password/, 'Secret123');
    fireEvent.click(screen.getByRole('checkbox'));
    submit();
    const panel = await screen.findByRole('status');
    expect(within(panel).getByText('Check your email')).toBeTruthy();
    expect(panel.textContent).toContain('We sent a confirmation link to ana@firm.com');
    fake.auth.signUp.mockResolvedValueOnce({ data: {}, error: { message: 'rate limited' } });
    fireEvent.click(within(panel).getByRole('button', { name: 'Resend email' }));
    expect((await within(panel).findByRole('alert')).textContent).toBe('Failed to resend email. Please try again.');
    expect(fake.auth.signUp).toHaveBeenLastCalledWith(
      expect.objectContaining({ options: { data: { username: 'ana', account_type: 'individual' } } }),
    );
    fireEvent.click(within(panel).getByRole('button', { name: 'Back to login' }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Sign in to MORV');
  });

  it('asks for the reset e-mail and shows a refusal as an error, never as sent', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Forgot password?' }));
    submit();
    expect(screen.getByRole('alert').textContent).toBe('Email is required');
    type(/Email address/, 'ana@firm.com');
    fake.auth.resetPasswordForEmail.mockResolvedValueOnce({ data: {}, error: { message: 'Too many requests' } });
    submit();
    expect((await screen.findByRole('alert')).textContent).toBe('Too many requests');
    expect(screen.queryByRole('status')).toBeNull();
    fake.auth.resetPasswordForEmail.mockRejectedValueOnce(new Error('offline'));
    submit();
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Failed to send reset email. Please try again.'));
    submit();
    const panel = await screen.findByRole('status');
    expect(panel.textContent).toContain('We sent a password reset link to ana@firm.com');
    expect(fake.auth.resetPasswordForEmail).toHaveBeenLastCalledWith('ana@firm.com', {
      redirectTo: `${window.location.origin}/auth/reset-password`,
    });
  });
});
