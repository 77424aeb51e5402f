import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';

// The machine is shared with parallel builds; give answers time to arrive.
configure({ asyncUtilTimeout: 10000 });
vi.setConfig({ testTimeout: 30000 });

const fake = { auth: { getUser: vi.fn(async () => ({ data: { user: { id: 'u-admin' } }, error: null })) } };
vi.mock('@/lib/supabase/client', () => ({ createClient: () => fake }));

import { OrganizationPage } from '@/components/settings/OrganizationPage';
import { writeResult } from '@/components/settings/organization/use-organization';

const ORG = { organization: { name: 'Acme', member_count: 3, allowed_domain: null } };
const MEMBERS = {
  members: [
    { id: 'm-owner', user_id: 'u-owner', role: 'owner', profiles: { full_name: 'Olive Owner', email: 'o@acme.com' } },
    { id: 'm-admin', user_id: 'u-admin', role: 'admin', profiles: { full_name: 'Ada Admin', email: 'a@acme.com' } },
    { id: 'm 1&x', user_id: 'u-ed', role: 'editor', profiles: { full_name: 'Ed', email: 'e@acme.com', avatar_url: 'https://img.example/e.png' } },
    { id: 'm-viewer', user_id: 'u-viewer', role: 'viewer', profiles: { full_name: 'Vic', email: 'v@acme.com' } },
  ],
};
const INVITES = { invites: [] };

type Handler = (url: string, init: RequestInit) => Response | Promise<Response>;
let handler: Handler;
const calls: Array<{ method: string; url: string }> = [];
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

function standardAnswers(url: string, init: RequestInit): Response {
  const method = init.method ?? 'GET';
  if (method === 'GET' && url === '/api/organization') return json(ORG);
  if (method === 'GET' && url === '/api/organization/members') return json(MEMBERS);
  if (method === 'GET' && url === '/api/organization/invites') return json(INVITES);
  return json({ success: true });
}

beforeEach(() => {
  calls.length = 0;
  handler = standardAnswers;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      calls.push({ method: init.method ?? 'GET', url });
      return handler(url, init);
    }),
  );
});

const writes = () => calls.filter((call) => call.method !== 'GET');

async function openPage() {
  render(<OrganizationPage />);
  await screen.findByTestId('org-name');
}

describe('organization page', () => {
  it('asks before removing: "no" sends nothing, "yes" one DELETE with the id encoded', async () => {
    await openPage();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false);
    fireEvent.click(screen.getByRole('button', { name: 'Remove Ed' }));
    await waitFor(() => expect(confirm).toHaveBeenCalledWith('Remove this member from the organization?'));
    expect(writes()).toEqual([]);

    // The window's confirm answers with a promise; the page waits for it.
    let answer!: (value: boolean) => void;
    confirm.mockReturnValueOnce(new Promise<boolean>((resolve) => (answer = resolve)) as unknown as boolean);
    fireEvent.click(screen.getByRole('button', { name: 'Remove Ed' }));
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(2));
    expect(writes()).toEqual([]);
    await act(async () => answer(true));
    await waitFor(() => expect(writes()).toEqual([{ method: 'DELETE', url: '/api/organization/members?member_id=m%201%26x' }]));
  });

  it('keeps the members shown and says so when a reload fails', async () => {
    await openPage();
    handler = (url, init) => ((init.method ?? 'GET') === 'GET' && url === '/api/organization/members' ? json({ error: 'boom' }, 500) : standardAnswers(url, init));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.change(screen.getByLabelText('Role of Ed'), { target: { value: 'viewer' } });
    await screen.findByTestId('org-load-failed');
    expect(screen.getAllByTestId('member-row')).toHaveLength(4);
    expect(console.error).toHaveBeenCalledWith('Error fetching org data:', expect.any(Error));
  });

  it('counts an HTML answer with 200 as a failed edit: the form stays open and says so', async () => {
    await openPage();
    handler = (url, init) =>
      init.method === 'PATCH' ? new Response('<!DOCTYPE html><html></html>', { status: 200 }) : standardAnswers(url, init);
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByLabelText('Organization Name'), { target: { value: 'Acme 2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await screen.findByTestId('org-write-failed');
    expect(screen.getByRole('form', { name: 'Edit organization' })).toBeTruthy();
    expect(calls.filter((call) => call.method === 'GET' && call.url === '/api/organization')).toHaveLength(1);
  });

  it('applies only the latest reload', async () => {
    await openPage();
    const reads: Array<(response: Response) => void> = [];
    const patches: Array<() => void> = [];
    handler = (url, init) => {
      if (init.method === 'PATCH') return new Promise<Response>((resolve) => patches.push(() => resolve(json({ success: true }))));
      if (url === '/api/organization') return new Promise<Response>((resolve) => reads.push(resolve));
      return standardAnswers(url, init);
    };
    // Two changes whose reloads overlap; the reads come back in reverse order.
    fireEvent.change(screen.getByLabelText('Role of Ed'), { target: { value: 'viewer' } });
    fireEvent.change(screen.getByLabelText('Role of Vic'), { target: { value: 'editor' } });
    await waitFor(() => expect(patches).toHaveLength(2));
    await act(async () => patches[0]());
    await waitFor(() => expect(reads).toHaveLength(1));
    await act(async () => patches[1]());
    await waitFor(() => expect(reads).toHaveLength(2));
    await act(async () => reads[1](json({ organization: { name: 'Newer', member_count: 4, allowed_domain: null } })));
    await screen.findByText('Newer');
    await act(async () => reads[0](json({ organization: { name: 'Older', member_count: 4, allowed_domain: null } })));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(screen.getByTestId('org-name').textContent).toBe('Newer');
  });

  it('marks the own row, keeps the owner fixed and falls back to the initial when a picture fails', async () => {
    await openPage();
    const rows = screen.getAllByTestId('member-row');
    expect(rows[0].textContent).toContain('Owner');
    expect(rows[0].querySelector('select, button')).toBeNull();
    expect(rows[1].textContent).toContain('(you)');
    expect(rows[1].querySelector('select, button')).toBeNull();
    const picture = rows[2].querySelector('img')!;
    fireEvent.error(picture);
    expect(rows[2].querySelector('img')).toBeNull();
    expect(rows[2].querySelector('[data-testid="member-initial"]')?.textContent).toBe('E');
  });

  it('shows an editor no admin controls and requests no invites', async () => {
    fake.auth.getUser.mockResolvedValue({ data: { user: { id: 'u-ed' } }, error: null });
    try {
      await openPage();
      expect(screen.queryByRole('button', { name: 'Edit' })).toBeNull();
      expect(screen.queryByRole('button', { name: 'Invite Member' })).toBeNull();
      expect(screen.queryAllByRole('combobox')).toHaveLength(0);
      expect(screen.queryByRole('button', { name: /^Remove/ })).toBeNull();
      expect(calls.some((call) => call.url.startsWith('/api/organization/invites'))).toBe(false);
    } finally {
      fake.auth.getUser.mockResolvedValue({ data: { user: { id: 'u-admin' } }, error: null });
    }
  });

  it("shows a refused invite's reason in an alert, and a refused role change as the notice", async () => {
    await openPage();
    handler = (url, init) => (init.method === 'GET' ? standardAnswers(url, init) : json({ error: 'Domain not allowed' }, 403));
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    fireEvent.click(screen.getByRole('button', { name: 'Invite Member' }));
    fireEvent.change(screen.getByLabelText('Email Address'), { target: { value: 'x@other.com' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send Invite' }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith('Domain not allowed'));
    expect(screen.queryByTestId('org-write-failed')).toBeNull();
    expect((screen.getByLabelText('Email Address') as HTMLInputElement).value).toBe('x@other.com');

    fireEvent.change(screen.getByLabelText('Role of Ed'), { target: { value: 'viewer' } });
    await screen.findByTestId('org-write-failed');
    expect(alert).toHaveBeenCalledTimes(1);
    expect(calls.filter((call) => call.method === 'GET' && call.url === '/api/organization')).toHaveLength(1);
  });
});

describe('write results', () => {
  it.each([
    [{ ok: true, status: 200, data: 'link' }, true, { kind: 'saved', data: 'link' }],
    [{ ok: false, status: 403, error: 'Domain not allowed' }, true, { kind: 'refused', reason: 'Domain not allowed' }],
    [{ ok: false, status: 403, error: 'Domain not allowed' }, false, { kind: 'failed' }],
    [{ ok: false, status: 200, error: null }, true, { kind: 'failed' }],
    [{ ok: false, status: 0, error: null }, false, { kind: 'failed' }],
  ] as const)('%j with reasons shown: %s gives %j', (answer, showsReason, expected) => {
    expect(writeResult(answer, showsReason)).toEqual(expected);
  });
});
