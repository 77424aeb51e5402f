import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SWRConfig, useSWRConfig } from 'swr';
import { router } from './fake-auth';
import { makeTableClient } from './fake-table-client';

const nav = vi.hoisted(() => ({ search: '' }));
vi.mock('next/navigation', () => ({
  useRouter: () => router,
  usePathname: () => '/app/',
  useSearchParams: () => new URLSearchParams(nav.search),
}));
const fake = makeTableClient();
vi.mock('@/lib/supabase/client', () => ({ createClient: () => fake.client }));
const auth = vi.hoisted(() => ({ value: { user: { id: 'user-a' } as { id: string } | null, isLoading: false } }));
vi.mock('@/lib/auth', () => ({ useAuth: () => auth.value }));

const { resetProfileCaches } = await import('@/lib/profiles');
const NewProfilePage = (await import('@/app/app/profiles/new/page')).default;
const ProfilesPage = (await import('@/app/app/profiles/page')).default;
const DashboardPage = (await import('@/app/app/dashboard/page')).default;
const AuditsPage = (await import('@/app/app/audits/page')).default;
const DataRoomsPage = (await import('@/app/app/data-rooms/page')).default;

const flush = () => act(async () => {});

beforeEach(() => {
  resetProfileCaches();
  localStorage.clear();
  fake.queries.length = 0;
  fake.state.userId = 'user-a';
  auth.value = { user: { id: 'user-a' }, isLoading: false };
  nav.search = '';
  router.push.mockReset();
  router.replace.mockReset();
});
afterEach(() => vi.useRealTimers());

describe('new-profile form', () => {
  it('keeps submit disabled for blank values, and a preset replaces the chosen tags', async () => {
    render(<NewProfilePage />);
    const submit = screen.getByText('Create & Enter Dashboard').closest('button')!;
    fireEvent.change(screen.getByPlaceholderText("e.g., John's IB Workflow"), { target: { value: '   ' } });
    fireEvent.click(screen.getByText('Reconciliation'));
    expect(submit.disabled).toBe(true);
    fireEvent.click(screen.getByText('NAV'));
    fireEvent.click(screen.getByText('Audit Prep'));
    const selected = screen.getAllByRole('button').filter((button) => button.textContent?.startsWith('✓'));
    expect(selected.map((button) => button.textContent)).toEqual(['✓ Compliance', '✓ Risk']);
  });

  it('creates the profile with trimmed values, activates it and enters the dashboard', async () => {
    fake.state.answer = (query) =>
      query.calls[0][0] === 'insert' ? { data: { id: 'p-new', ...(query.calls[0][1] as object) } } : { data: null };
    render(<NewProfilePage />);
    fireEvent.change(screen.getByPlaceholderText("e.g., John's IB Workflow"), { target: { value: '  Desk  ' } });
    fireEvent.change(screen.getByPlaceholderText('Or type custom workflow...'), { target: { value: ' Ops ' } });
    fireEvent.click(screen.getByText('Risk'));
    fireEvent.click(screen.getByText('NAV'));
    fireEvent.click(screen.getByText('Create & Enter Dashboard'));
    await vi.waitFor(() => expect(router.push).toHaveBeenCalledWith('/app/dashboard'));
    expect(fake.queries[0].calls[0][1]).toMatchObject({ name: 'Desk', role: 'Ops', tags: ['Risk', 'NAV'] });
    expect(localStorage.getItem('morv_active_profile')).toBe('p-new');
  });

  it('alerts and keeps every value when no profile comes back', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    fake.state.userId = null;
    render(<NewProfilePage />);
    fireEvent.change(screen.getByPlaceholderText("e.g., John's IB Workflow"), { target: { value: 'Desk' } });
    fireEvent.click(screen.getByText('Cash Movement'));
    fireEvent.click(screen.getByText('Create & Enter Dashboard'));
    await vi.waitFor(() => expect(alert).toHaveBeenCalledWith('Failed to create profile. Please try again.'));
    expect((screen.getByPlaceholderText("e.g., John's IB Workflow") as HTMLInputElement).value).toBe('Desk');
    expect(screen.getByText('Create & Enter Dashboard').closest('button')!.disabled).toBe(false);
  });
});

describe('profile chooser', () => {
  const profile = (id: string, tags: string[] | null) => ({
    id,
    user_id: 'user-a',
    name: `Desk ${id}`,
    role: '',
    tags,
    last_used: null,
    created_at: '',
  });

  it('lists the profiles with two tags at most and "General" for no role; a card enters the dashboard', async () => {
    nav.search = 'required=true';
    fake.state.answer = () => ({ data: [profile('1', ['A', 'B', 'C', 'D', 'E']), profile('2', null)] });
    render(<ProfilesPage />);
    await screen.findByText('Your Profiles');
    expect(screen.getByText('Select an operator profile to enter the console')).toBeTruthy();
    const cards = screen.getAllByTestId('profile-card');
    expect(within(cards[0]).getByTestId('profile-tags').textContent).toBe('AB');
    expect(within(cards[1]).queryByTestId('profile-tags')).toBeNull();
    expect(within(cards[1]).getByText('General')).toBeTruthy();
    fireEvent.keyDown(within(cards[1]).getByTestId('profile-select'), { key: 'Enter' });
    expect(localStorage.getItem('morv_active_profile')).toBe('2');
    expect(router.push).toHaveBeenCalledWith('/app/dashboard');
  });

  it('keeps keys and clicks inside the card menu away from the card, which a click still selects', async () => {
    fake.state.answer = () => ({ data: [profile('1', [])] });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    render(<ProfilesPage />);
    const card = await screen.findByTestId('profile-card');
    const menu = within(card).getByLabelText('Profile menu');
    fireEvent.click(menu);
    // The menu takes the focus, moves it with the arrows and gives it back on Escape.
    expect(document.activeElement?.textContent).toBe('Rename');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('Delete');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(menu);
    // Delete answered "no": nothing is sent, and the focus is back on the menu button.
    fireEvent.click(menu);
    await act(async () => fireEvent.click(within(card).getByText('Delete')));
    expect(confirm).toHaveBeenCalledOnce();
    expect(document.activeElement).toBe(menu);
    fireEvent.keyDown(menu, { key: 'Enter' });
    fireEvent.click(menu);
    const controls = [...card.querySelectorAll('button, a, [role=button], [tabindex]')];
    expect(controls.filter((control) => controls.some((other) => other !== control && other.contains(control)))).toEqual([]);
    fireEvent.click(screen.getByTestId('profile-menu-layer'));
    expect(screen.queryByText('Rename')).toBeNull();
    expect(router.push).not.toHaveBeenCalled();
    expect(localStorage.getItem('morv_active_profile')).toBeNull();
    expect(fake.queries.filter((query) => query.calls[0][0] !== 'select')).toEqual([]);
    fireEvent.click(within(card).getByText('Desk 1'));
    expect(localStorage.getItem('morv_active_profile')).toBe('1');
    expect(router.push).toHaveBeenCalledWith('/app/dashboard');
  });

  const openRename = async () => {
    const card = (await screen.findAllByTestId('profile-card'))[0];
    fireEvent.click(within(card).getByLabelText('Profile menu'));
    fireEvent.click(within(card).getByText('Rename'));
    return within(card).getByPlaceholderText("e.g., John's IB Workflow") as HTMLInputElement;
  };
  const type = (input: HTMLInputElement, value: string) => fireEvent.change(input, { target: { value } });
  const writes = (verb: string) => fake.queries.filter((query) => query.calls[0][0] === verb);

  it('renames in place with the form\'s rules: blank keeps Save disabled, Enter writes the trimmed name', async () => {
    fake.state.answer = (query) =>
      query.calls[0][0] === 'update' ? { data: { ...profile('1', []), name: 'Night Desk' } } : { data: [profile('1', [])] };
    render(<ProfilesPage />);
    const input = await openRename();
    expect(input.value).toBe('Desk 1');
    expect(document.activeElement).toBe(input);
    expect(screen.getByLabelText('Profile Name *')).toBe(input);
    const submit = screen.getByText('Save').closest('button')!;
    type(input, '   ');
    expect(submit.disabled).toBe(true);
    fireEvent.submit(input.form!);
    expect(writes('update')).toEqual([]);
    type(input, '  Night Desk ');
    await act(async () => fireEvent.submit(input.form!));
    expect(writes('update').map((query) => query.calls)).toEqual([
      [['update', { name: 'Night Desk' }], ['eq', 'id', '1'], ['select'], ['single']],
    ]);
    expect(screen.queryByPlaceholderText("e.g., John's IB Workflow")).toBeNull();
    expect(screen.getByText('Night Desk')).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByTestId('profile-select'));
    expect(router.push).not.toHaveBeenCalled();
  });

  it('Escape leaves the name as it was; a refused rename alerts and keeps the typed name', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.state.answer = (query) =>
      query.calls[0][0] === 'update' ? { error: { code: '42501', message: 'permission denied' } } : { data: [profile('1', [])] };
    render(<ProfilesPage />);
    let input = await openRename();
    type(input, 'Dropped');
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(screen.getByText('Desk 1')).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByTestId('profile-select'));
    input = await openRename();
    type(input, 'Refused');
    await act(async () => fireEvent.submit(input.form!));
    expect(alert).toHaveBeenCalledWith('Failed to rename profile. Please try again.');
    expect((screen.getByPlaceholderText("e.g., John's IB Workflow") as HTMLInputElement).value).toBe('Refused');
  });

  it('deletes after a "yes": the list is asked for again, the active id goes, the focus moves to the next card', async () => {
    const rows = [profile('1', []), profile('2', []), profile('3', [])];
    fake.state.answer = (query) => {
      if (query.calls[0][0] === 'delete') rows.splice(rows.findIndex((row) => row.id === query.calls[1][2]), 1);
      return { data: rows.slice() };
    };
    localStorage.setItem('morv_active_profile', '2');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    render(<ProfilesPage />);
    const card = (await screen.findAllByTestId('profile-card'))[1];
    fireEvent.click(within(card).getByLabelText('Profile menu'));
    await act(async () => fireEvent.click(within(card).getByText('Delete')));
    expect(confirm).toHaveBeenCalledWith('Delete the profile "Desk 2"? This cannot be undone.');
    expect(writes('delete').map((query) => query.calls)).toEqual([[['delete'], ['eq', 'id', '2']]]);
    expect(screen.getAllByTestId('profile-card').map((item) => within(item).getByRole('heading').textContent)).toEqual(['Desk 1', 'Desk 3']);
    expect(localStorage.getItem('morv_active_profile')).toBeNull();
    expect(document.activeElement).toBe(screen.getAllByTestId('profile-select')[1]);
  });

  it('a refused delete alerts and leaves the profile, and the active one, as they were', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    fake.state.answer = (query) =>
      query.calls[0][0] === 'delete'
        ? { error: { code: '500', message: 'the service failed' } }
        : { data: [profile('1', []), profile('2', [])] };
    localStorage.setItem('morv_active_profile', '2');
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    render(<ProfilesPage />);
    const card = (await screen.findAllByTestId('profile-card'))[1];
    fireEvent.click(within(card).getByLabelText('Profile menu'));
    await act(async () => fireEvent.click(within(card).getByText('Delete')));
    expect(alert).toHaveBeenCalledWith('Failed to delete profile. Please try again.');
    expect(screen.getAllByTestId('profile-card')).toHaveLength(2);
    expect(localStorage.getItem('morv_active_profile')).toBe('2');
    expect(writes('update')).toEqual([]);
  });

  it.each([
    ['error answers', () => ({ error: { code: '', message: 'TypeError: fetch failed' } })],
    ['failed requests', () => Promise.reject(new TypeError('fetch failed'))],
  ])('a delete while the service gives %s alerts and keeps the cards and the active profile', async (_name, unreachable) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.state.answer = () => ({ data: [profile('1', []), profile('2', [])] });
    localStorage.setItem('morv_active_profile', '2');
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    render(<ProfilesPage />);
    const card = (await screen.findAllByTestId('profile-card'))[1];
    fake.state.answer = unreachable;
    fireEvent.click(within(card).getByLabelText('Profile menu'));
    await act(async () => fireEvent.click(within(card).getByText('Delete')));
    expect(alert).toHaveBeenCalledWith('Could not check the deletion: the profile list did not load. Please try again.');
    expect(logged).toHaveBeenCalledWith('Failed to fetch profiles', expect.any(Error));
    expect(screen.getAllByTestId('profile-card')).toHaveLength(2);
    expect(screen.queryByText('Quick Start Templates')).toBeNull();
    expect(localStorage.getItem('morv_active_profile')).toBe('2');
  });

  it('offers the templates when there is no profile, and a template creates one', async () => {
    fake.state.answer = (query) =>
      query.calls[0][0] === 'insert' ? { data: { id: 'from-template', ...(query.calls[0][1] as object) } } : { data: [] };
    render(<ProfilesPage />);
    fireEvent.click(await screen.findByText('PE Ops'));
    await vi.waitFor(() => expect(router.push).toHaveBeenCalledWith('/app/dashboard'));
    const insert = fake.queries.find((query) => query.calls[0][0] === 'insert')!;
    expect(insert.calls[0][1]).toMatchObject({ name: 'PE Ops', role: 'Cash Movement', tags: ['Private Equity', 'Portfolio'] });
  });
});

describe('dashboard', () => {
  const KEY = 'morv_recent_audits';
  const tile = (label: string) => screen.getByText(label, { selector: '[data-tile] div' }).previousSibling!.textContent;

  it('counts and lists only the signed-in user\'s records', async () => {
    localStorage.setItem(
      KEY,
      JSON.stringify([
        { id: 'a', name: 'Mine', status: 'complete', userId: 'user-a', matchedCount: 1234567, discrepancyCount: 5, resolvedCount: 2 },
        { id: 'b', name: 'Theirs', status: 'running', userId: 'user-b', matchedCount: 9 },
      ]),
    );
    render(<DashboardPage />);
    await screen.findByText('Mine');
    expect(screen.queryByText('Theirs')).toBeNull();
    expect(tile('Total Audits')).toBe('1');
    expect(tile('Matched Txns')).toBe('1,234,567');
    expect(tile('Discrepancies')).toBe('3');
    expect(screen.getByText('1 records')).toBeTruthy();
    expect(screen.getByText('Now')).toBeTruthy();
    // A table row of cells whose first cell holds the record's link, as assistive technology reads it.
    const table = screen.getByRole('table');
    expect(within(table).getAllByRole('columnheader').map((head) => head.textContent)).toEqual(['Case Name', 'Date', 'Matched', 'Flags']);
    const [, row] = within(table).getAllByRole('row');
    expect(row.tagName).toBe('TR');
    const cells = within(row).getAllByRole('cell');
    expect(cells.map((cell) => cell.textContent)).toEqual(['Mine', 'Now', '1234567', '3']);
    expect(within(cells[0]).getByRole('link', { name: 'Mine' }).getAttribute('href')).toBe('/app/dashboard/audits/a');
    expect(within(row).getAllByRole('link')).toHaveLength(1);
    // A click on another cell follows the row's link too.
    fireEvent.click(cells[2]);
    expect(router.push).toHaveBeenCalledWith('/app/dashboard/audits/a');
  });

  it('shows the empty state, and follows "audit_updated"', async () => {
    render(<DashboardPage />);
    await screen.findByText('No audit records found');
    expect(screen.getByTestId('head-counts').textContent).toBe('0 active|0 closed|0 flags');
    localStorage.setItem(KEY, JSON.stringify(Array.from({ length: 12 }, (_, i) => ({ id: `r${i}`, name: `Case ${i}`, status: 'pending', userId: 'user-a' }))));
    act(() => {
      window.dispatchEvent(new Event('audit_updated'));
    });
    expect(screen.getByText('12 records')).toBeTruthy();
    expect(screen.getByText('Case 9')).toBeTruthy();
    expect(screen.queryByText('Case 10')).toBeNull();
  });

  it('warns on a damaged list and shows nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem(KEY, '[{');
    render(<DashboardPage />);
    await screen.findByText('No audit records found');
    expect(warn).toHaveBeenCalledWith('Failed to load audits:', expect.any(SyntaxError));
  });

  it.each([
    ['error=%3Cscript%3Eoops', true],
    ['error=', false],
  ])('with ?%s the fixed notice shows: %s', async (search, shown) => {
    nav.search = search;
    render(<DashboardPage />);
    await flush();
    const notice = screen.queryByRole('alert');
    expect(notice !== null).toBe(shown);
    if (notice) {
      expect(notice.textContent).toBe('An error occurred. Please try again.');
      fireEvent.click(screen.getByLabelText('Dismiss'));
      expect(screen.queryByRole('alert')).toBeNull();
    }
  });
});

describe('audit history', () => {
  const session = (i: number, userId = 'user-a') => ({
    id: `${String(i).padStart(8, '0')}-rest`,
    user_id: userId,
    name: i === 0 ? '' : `Audit ${i}`,
    status: i % 2 ? 'completed' : 'pending',
    confidence: i === 1 ? 0.876 : 0,
    created_at: '2026-01-05T00:00:00Z',
  });
  let rows = Array.from({ length: 23 }, (_, i) => session(i));
  let revalidateAll: () => Promise<unknown> = async () => undefined;
  function CacheHandle() {
    const { mutate } = useSWRConfig();
    revalidateAll = () => mutate(() => true);
    return null;
  }
  const renderFresh = () =>
    render(
      <SWRConfig value={{ provider: () => new Map() }}>
        <CacheHandle />
        <AuditsPage />
      </SWRConfig>,
    );

  beforeEach(() => {
    rows = Array.from({ length: 23 }, (_, i) => session(i));
    fake.state.answer = (query) => {
      const range = query.calls.find(([name]) => name === 'range') as [string, number, number];
      return { data: rows.slice(range[1], range[2] + 1), count: rows.length };
    };
  });

  it("asks for the user's rows newest first, ten a page, and pages to the end", async () => {
    renderFresh();
    await screen.findByText('Showing 1 to 10 of 23 results');
    expect(fake.queries[0].table).toBe('audit_sessions');
    expect(fake.queries[0].calls).toEqual([
      ['select', '*', { count: 'exact' }],
      ['eq', 'user_id', 'user-a'],
      ['order', 'created_at', { ascending: false }],
      ['order', 'id', { ascending: false }],
      ['range', 0, 9],
    ]);
    expect(screen.getByText('Untitled Audit')).toBeTruthy();
    expect(screen.getByText('88%')).toBeTruthy();
    expect(screen.getByText('00000001...')).toBeTruthy();
    fireEvent.click(screen.getByText('Next'));
    await screen.findByText('Showing 11 to 20 of 23 results');
    expect(fake.queries.at(-1)!.calls.at(-1)).toEqual(['range', 10, 19]);
    fireEvent.click(screen.getByText('Next'));
    await screen.findByText('Showing 21 to 23 of 23 results');
    expect(screen.getByText('Next').closest('button')!.disabled).toBe(true);
  });

  it("shows a later page's failure as the failure card with its page controls, never the previous page's rows", async () => {
    renderFresh();
    await screen.findByText('Showing 1 to 10 of 23 results');
    const answer = fake.state.answer;
    fake.state.answer = (query) =>
      query.calls.some(([name, from]) => name === 'range' && from === 10) ? { error: { message: 'refused' } } : answer(query);
    fireEvent.click(screen.getByText('Next'));
    await screen.findByText('No Audits Found');
    expect(screen.queryByText(/^Showing/)).toBeNull();
    expect(screen.queryByText('Audit 1')).toBeNull();
    expect(screen.queryByText('New Audit')).toBeNull();
    // Past the failed page with the count the last answered page gave, and back again.
    fireEvent.click(screen.getByText('Next'));
    await screen.findByText('Showing 21 to 23 of 23 results');
    fireEvent.click(screen.getByText('Previous'));
    await screen.findByText('No Audits Found');
    fireEvent.click(screen.getByText('Previous'));
    await screen.findByText('Showing 1 to 10 of 23 results');
    expect(screen.getByText('Audit 1')).toBeTruthy();
  });

  it('keeps the way back while a later page is still coming', async () => {
    renderFresh();
    await screen.findByText('Showing 1 to 10 of 23 results');
    const answer = fake.state.answer;
    fake.state.answer = (query) =>
      query.calls.some(([name, from]) => name === 'range' && from === 10) ? new Promise<never>(() => {}) : answer(query);
    fireEvent.click(screen.getByText('Next'));
    await screen.findByText('Previous');
    expect(screen.queryByText('Audit 1')).toBeNull();
    fireEvent.click(screen.getByText('Previous'));
    await screen.findByText('Showing 1 to 10 of 23 results');
  });

  it('sends no second request for a page seen within 5 seconds', async () => {
    renderFresh();
    await screen.findByText('Showing 1 to 10 of 23 results');
    fireEvent.click(screen.getByText('Next'));
    await screen.findByText('Showing 11 to 20 of 23 results');
    fireEvent.click(screen.getByText('Previous'));
    await screen.findByText('Showing 1 to 10 of 23 results');
    fireEvent.click(screen.getByText('Next'));
    await screen.findByText('Showing 11 to 20 of 23 results');
    const pageTwo = fake.queries.filter((query) => query.calls.some(([name, from]) => name === 'range' && from === 10));
    expect(pageTwo).toHaveLength(1);
  });

  it('asks nothing until the user is known, and shows the empty card with no rows', async () => {
    auth.value = { user: null, isLoading: true };
    fake.state.answer = () => ({ data: [], count: 0 });
    const { rerender } = renderFresh();
    await flush();
    expect(fake.queries).toHaveLength(0);
    auth.value = { user: { id: 'user-a' }, isLoading: false };
    rerender(
      <SWRConfig value={{ provider: () => new Map() }}>
        <AuditsPage />
      </SWRConfig>,
    );
    await screen.findByText('No Audits Found');
    expect(screen.queryByText('New Audit')).toBeNull();
    expect(screen.queryByText(/^Showing/)).toBeNull();
  });

  it('clamps a page that no longer exists once the count is known', async () => {
    renderFresh();
    await screen.findByText('Showing 1 to 10 of 23 results');
    fireEvent.click(screen.getByText('Next'));
    await screen.findByText('Showing 11 to 20 of 23 results');
    fireEvent.click(screen.getByText('Next'));
    await screen.findByText('Showing 21 to 23 of 23 results');
    rows = rows.slice(0, 12);
    await act(() => revalidateAll());
    await screen.findByText('Showing 11 to 12 of 12 results');
    expect(screen.getByText('Next').closest('button')!.disabled).toBe(true);
  });
});

describe('data rooms', () => {
  it('adds one simulated room for two quick clicks, which is ready 3 s later', async () => {
    vi.useFakeTimers();
    render(<DataRoomsPage />);
    const head = screen.getByTestId('connect-head');
    fireEvent.click(head);
    fireEvent.click(head);
    expect(head.textContent).toBe('Connecting...');
    act(() => vi.advanceTimersByTime(1_500));
    expect(screen.getAllByTestId('room-card')).toHaveLength(2);
    fireEvent.click(screen.getByText('Monthly Close - January 2026'));
    const panel = screen.getByTestId('files-panel');
    expect(within(panel).getByText('Syncing...')).toBeTruthy();
    expect(within(panel).getAllByText('Pending')).toHaveLength(2);
    act(() => vi.advanceTimersByTime(3_000));
    expect(within(panel).getByText('Ready')).toBeTruthy();
    expect(within(panel).getAllByText('Processed')).toHaveLength(2);
  });

  it('keeps a room removed while it syncs removed, and the other rooms in place', async () => {
    vi.useFakeTimers();
    render(<DataRoomsPage />);
    fireEvent.click(screen.getByTestId('connect-head'));
    act(() => vi.advanceTimersByTime(1_500));
    const cards = screen.getAllByTestId('room-card');
    fireEvent.click(within(cards[1]).getByLabelText('Room menu'));
    fireEvent.click(screen.getByText('Remove'));
    act(() => vi.advanceTimersByTime(3_000));
    expect(screen.getAllByTestId('room-card')).toHaveLength(1);
    fireEvent.click(within(screen.getByTestId('room-card')).getByLabelText('Room menu'));
    fireEvent.click(screen.getByText('Remove'));
    expect(screen.getByText('No Data Rooms Connected')).toBeTruthy();
    expect(screen.queryByTestId('room-tiles')).toBeNull();
  });

  it('lists the sample files with their sizes and records', () => {
    render(<DataRoomsPage />);
    expect(screen.getByTestId('room-tiles').textContent).toContain('2,106');
    fireEvent.click(screen.getByText('Q4 2025 Reconciliation'));
    const row = screen.getByText('Bank_of_America_Statement.pdf').closest('tr')!;
    expect(within(row).getByText('2.2 MB')).toBeTruthy();
    expect(within(row).getByText('167')).toBeTruthy();
    expect(within(row).getByText('Pending')).toBeTruthy();
  });
});
