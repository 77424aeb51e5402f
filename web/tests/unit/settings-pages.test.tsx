import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';

configure({ asyncUtilTimeout: 10000 });
vi.setConfig({ testTimeout: 30000 });

// The page-facing parts of the sign-in context and the hosted-service client, steerable per test.
const context = {
  user: { id: 'u1', email: 'me@example.com' } as { id: string; email: string } | null,
  logout: vi.fn(async () => {}),
};
vi.mock('@/lib/auth', () => ({ useAuth: () => context }));

type Answer = { data: unknown; error: null | { code?: string; message?: string } };
const tables = {
  select: vi.fn(async (): Promise<Answer> => ({ data: { username: 'alice', full_name: 'Alice A' }, error: null })),
  update: vi.fn(async (_values: Record<string, unknown>): Promise<Answer> => ({ data: [{ id: 'u1' }], error: null })),
};
const auth = {
  signInWithPassword: vi.fn(async (_: unknown) => ({ data: {}, error: null as null | { message: string } })),
  updateUser: vi.fn(async (_: unknown) => ({ data: {}, error: null as null | { message: string } })),
  resetPasswordForEmail: vi.fn(async (_e: string, _o: unknown) => ({ data: {}, error: null as null | { message: string } })),
};
const client = {
  auth,
  from: () => ({
    select: () => ({ eq: () => ({ single: () => tables.select() }) }),
    update: (values: Record<string, unknown>) => ({ eq: () => ({ select: () => tables.update(values) }) }),
  }),
};
vi.mock('@/lib/supabase/client', () => ({ createClient: () => client }));

import { IdentityPage } from '@/components/settings/IdentityPage';
import { SecurityPage } from '@/components/settings/SecurityPage';

beforeEach(() => {
  vi.clearAllMocks();
  context.user = { id: 'u1', email: 'me@example.com' };
});

const username = () => screen.getByLabelText('Username') as HTMLInputElement;
const displayName = () => screen.getByLabelText('Display Name') as HTMLInputElement;
const save = () => screen.getByRole('button', { name: 'Save Changes' }) as HTMLButtonElement;

async function openIdentity() {
  const view = render(<IdentityPage />);
  await waitFor(() => expect(username().value).toBe('alice'));
  return view;
}

describe('identity page', () => {
  it('filters the username as typed and enables Save only on a change', async () => {
    await openIdentity();
    expect(save().disabled).toBe(true);
    fireEvent.change(username(), { target: { value: 'Alice.B c' } });
    expect(username().value).toBe('alicebc');
    expect(save().disabled).toBe(false);
    fireEvent.change(username(), { target: { value: 'alice' } });
    expect(save().disabled).toBe(true);
  });

  it('refuses an emptied username without sending anything', async () => {
    await openIdentity();
    fireEvent.change(username(), { target: { value: '' } });
    fireEvent.click(save());
    await screen.findByText('Invalid username.');
    expect(tables.update).not.toHaveBeenCalled();
  });

  it.each([
    [{ data: null, error: { code: '23505', message: 'duplicate key' } }, 'Username is already taken.'],
    [{ data: null, error: { code: '42501', message: 'permission denied' } }, 'permission denied'],
    [{ data: null, error: { code: 'x' } }, 'Failed to update profile.'],
    [{ data: [], error: null }, 'Failed to update profile.'],
  ])('a failed update %j shows %j and keeps both drafts', async (answer, message) => {
    await openIdentity();
    tables.update.mockResolvedValueOnce(answer);
    fireEvent.change(username(), { target: { value: 'bob' } });
    fireEvent.change(displayName(), { target: { value: 'Bob B ' } });
    fireEvent.click(save());
    await screen.findByText(message);
    expect(username().value).toBe('bob');
    expect(displayName().value).toBe('Bob B ');
    expect(save().disabled).toBe(false);
  });

  it('saves, then disables Save again', async () => {
    await openIdentity();
    fireEvent.change(displayName(), { target: { value: 'Alice Z' } });
    fireEvent.click(save());
    await screen.findByText('Profile updated successfully.');
    expect(tables.update).toHaveBeenCalledWith(expect.objectContaining({ username: 'alice', full_name: 'Alice Z' }));
    expect(String(tables.update.mock.calls[0][0].updated_at)).toMatch(/^\d{4}-\d\d-\d\dT.*Z$/);
    expect(save().disabled).toBe(true);
  });

  it('keeps unsaved edits when the same user arrives as a new object, and re-reads for another user', async () => {
    const view = await openIdentity();
    fireEvent.change(displayName(), { target: { value: 'Draft' } });
    context.user = { id: 'u1', email: 'me@example.com' };
    view.rerender(<IdentityPage />);
    await act(async () => {});
    expect(tables.select).toHaveBeenCalledTimes(1);
    expect(displayName().value).toBe('Draft');

    // A slow read for u2 is overtaken by a read for u3; only u3's row may land.
    let slow!: (answer: Answer) => void;
    tables.select.mockReturnValueOnce(new Promise((resolve) => (slow = resolve)));
    tables.select.mockResolvedValueOnce({ data: { username: 'third', full_name: 'Third' }, error: null });
    context.user = { id: 'u2', email: 'two@example.com' };
    view.rerender(<IdentityPage />);
    context.user = { id: 'u3', email: 'three@example.com' };
    view.rerender(<IdentityPage />);
    await waitFor(() => expect(username().value).toBe('third'));
    await act(async () => slow({ data: { username: 'second', full_name: 'Second' }, error: null }));
    expect(username().value).toBe('third');
  });

  it("drops the previous user's fields at once on a change of user, for good when no row comes", async () => {
    const view = await openIdentity();
    fireEvent.change(displayName(), { target: { value: 'Unsaved' } });
    let answer!: (answer: Answer) => void;
    tables.select.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    context.user = { id: 'u2', email: 'two@example.com' };
    view.rerender(<IdentityPage />);
    expect(username().value).toBe('');
    expect(displayName().value).toBe('');
    expect(username().disabled).toBe(true);
    expect(screen.getByText('two@example.com')).toBeTruthy();
    await act(async () => answer({ data: null, error: null }));
    expect(username().disabled).toBe(false);
    expect([username().value, displayName().value]).toEqual(['', '']);
    expect(save().disabled).toBe(true);
  });
});

const fill = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

async function openPasswordForm() {
  render(<SecurityPage />);
  fireEvent.click(screen.getByRole('button', { name: 'Change Password' }));
}

describe('security page', () => {
  it('refuses a weak password before any request', async () => {
    await openPasswordForm();
    fill('Current Password', 'Old-pass-1');
    fill('New Password', 'abcdefgh');
    fill('Confirm New Password', 'abcdefgh');
    expect(screen.getByTestId('strength-meter').dataset.strength).toBe('weak');
    fireEvent.click(screen.getByRole('button', { name: 'Update Password' }));
    await screen.findByText('Please choose a stronger password');
    expect(auth.signInWithPassword).not.toHaveBeenCalled();
  });

  it('a wrong current password sends no update', async () => {
    auth.signInWithPassword.mockResolvedValueOnce({ data: {}, error: { message: 'Invalid login credentials' } });
    await openPasswordForm();
    fill('Current Password', 'Wrong-1');
    fill('New Password', 'Newpass12');
    fill('Confirm New Password', 'Newpass12');
    fireEvent.click(screen.getByRole('button', { name: 'Update Password' }));
    await screen.findByText('Current password is incorrect');
    expect(auth.signInWithPassword).toHaveBeenCalledWith({ email: 'me@example.com', password: 'Wrong-1' });
    expect(auth.updateUser).not.toHaveBeenCalled();
    expect((screen.getByLabelText('New Password') as HTMLInputElement).value).toBe('Newpass12');
  });

  it('a successful change shows only "Password Updated", also after reopening the form', async () => {
    await openPasswordForm();
    fill('Current Password', 'Old-pass-1');
    fill('New Password', 'Newpass12');
    fill('Confirm New Password', 'Newpass12');
    fireEvent.click(screen.getByRole('button', { name: 'Update Password' }));
    await screen.findByText('Password Updated');
    expect(auth.updateUser).toHaveBeenCalledWith({ password: 'Newpass12' });
    expect(screen.queryByText('Verification Dispatched')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Change Password' }));
    expect(screen.queryByText('Password Updated')).toBeNull();
    expect(screen.queryByText('Verification Dispatched')).toBeNull();
    expect(auth.resetPasswordForEmail).not.toHaveBeenCalled();
  });

  it('shows the update error itself, and an exception as the generic text', async () => {
    auth.updateUser.mockResolvedValueOnce({ data: {}, error: { message: 'Password is known to be weak' } });
    await openPasswordForm();
    fill('Current Password', 'Old-pass-1');
    fill('New Password', 'Newpass12');
    fill('Confirm New Password', 'Newpass12');
    fireEvent.click(screen.getByRole('button', { name: 'Update Password' }));
    await screen.findByText('Password is known to be weak');
    auth.signInWithPassword.mockRejectedValueOnce(new Error('network'));
    fireEvent.click(screen.getByRole('button', { name: 'Update Password' }));
    await screen.findByText('An unexpected error occurred');
  });

  it('signs out through the sign-in context', async () => {
    render(<SecurityPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign Out' }));
    expect(context.logout).toHaveBeenCalledTimes(1);
  });
});
