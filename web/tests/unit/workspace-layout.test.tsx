import { act, fireEvent, render, renderHook, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { router } from './fake-auth';

const nav = vi.hoisted(() => ({ pathname: '/app/dashboard/' }));
vi.mock('next/navigation', () => ({ useRouter: () => router, usePathname: () => nav.pathname }));

const gate = vi.hoisted(() => ({
  getActiveProfile: vi.fn(),
  setActiveProfile: vi.fn(),
  getActiveProfileId: vi.fn(),
  renameProfile: vi.fn(),
  deleteProfile: vi.fn(),
}));
vi.mock('@/lib/profiles', () => gate);

const { WorkspaceLayout } = await import('@/components/workspace/WorkspaceLayout');
const { useSidebar } = await import('@/components/workspace/SidebarContext');
const { useActivateProfile, useProfileEdits } = await import('@/components/workspace/ActiveProfileContext');
const { paletteResults, PALETTE_COMMANDS } = await import('@/components/workspace/palette-results');

const profile = { id: 'p1', user_id: 'u1', name: 'Desk One', role: 'Audit Prep', tags: [], last_used: null, created_at: '' };
const KEY = 'morv_recent_audits';
const record = (id: string, name: string, status = 'running', userId = 'u1') => ({ id, name, status, userId });

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

const page = () => <p>page body</p>;
const Page = page;

beforeEach(() => {
  localStorage.clear();
  nav.pathname = '/app/dashboard/';
  gate.getActiveProfile.mockReset();
  gate.getActiveProfile.mockResolvedValue(profile);
  gate.setActiveProfile.mockReset();
  gate.getActiveProfileId.mockReset();
  gate.getActiveProfileId.mockReturnValue(profile.id);
  router.replace.mockReset();
  router.push.mockReset();
});

afterEach(() => vi.useRealTimers());

async function shown() {
  render(
    <WorkspaceLayout>
      <Page />
    </WorkspaceLayout>,
  );
  await screen.findByText('page body');
  await act(async () => {});
}

describe('profile gate', () => {
  it('shows only "Initializing" until the check settles, then the page with the profile link', async () => {
    const answer = deferred<typeof profile | null>();
    gate.getActiveProfile.mockReturnValue(answer.promise);
    render(
      <WorkspaceLayout>
        <Page />
      </WorkspaceLayout>,
    );
    expect(screen.getByText('Initializing')).toBeTruthy();
    expect(screen.queryByText('page body')).toBeNull();
    await act(async () => answer.resolve(profile));
    expect(screen.getByText('page body')).toBeTruthy();
    expect(screen.getByTestId('header-profile').textContent).toContain('Desk One');
    expect(router.replace).not.toHaveBeenCalled();
  });

  it('replaces the location with the chooser when no profile is active', async () => {
    gate.getActiveProfile.mockResolvedValue(null);
    await shown();
    expect(router.replace).toHaveBeenCalledWith('/app/profiles?required=true');
    expect(router.push).not.toHaveBeenCalled();
  });

  it('goes on without a profile on a failure, and does not redirect', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    gate.getActiveProfile.mockRejectedValue(new Error('boom'));
    await shown();
    expect(error).toHaveBeenCalledWith('Failed to check profile:', expect.any(Error));
    expect(router.replace).not.toHaveBeenCalled();
    expect(screen.queryByTestId('header-profile')).toBeNull();
  });

  it.each([
    ['a profile', profile],
    ['null', null],
  ])('shows the workspace at 5 s and still applies %s that arrives at 6 s', async (_label, late) => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const answer = deferred<typeof profile | null>();
    gate.getActiveProfile.mockReturnValue(answer.promise);
    render(
      <WorkspaceLayout>
        <Page />
      </WorkspaceLayout>,
    );
    await act(async () => vi.advanceTimersByTime(4_999));
    expect(screen.queryByText('page body')).toBeNull();
    expect(warn).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.getByText('page body')).toBeTruthy();
    expect(warn).toHaveBeenCalledWith('Profile check timeout - proceeding without profile');
    expect(screen.queryByTestId('header-profile')).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1_000);
      answer.resolve(late);
    });
    if (late) expect(screen.getByTestId('header-profile')).toBeTruthy();
    else expect(router.replace).toHaveBeenCalledWith('/app/profiles?required=true');
  });

  it('shows a profile made active inside the workspace in the header and the sidebar at once', async () => {
    gate.getActiveProfile.mockResolvedValue(null);
    const created = { ...profile, id: 'p2', name: 'Fresh Desk', role: 'Cash Movement' };
    function Chooser() {
      const activate = useActivateProfile();
      return (
        <button type="button" onClick={() => activate(created)}>
          enter
        </button>
      );
    }
    render(
      <WorkspaceLayout>
        <Chooser />
      </WorkspaceLayout>,
    );
    fireEvent.click(await screen.findByText('enter'));
    expect(gate.setActiveProfile).toHaveBeenCalledWith('p2');
    expect(screen.getByTestId('header-profile').textContent).toContain('Fresh Desk');
    expect(screen.getByTestId('sidebar-profile').textContent).toContain('Fresh Desk');
    expect(gate.getActiveProfile).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['renaming the active profile', 'rename', 'p1', '/app/dashboard/', 'Desk Renamed', false],
    ['renaming another profile', 'rename', 'p9', '/app/dashboard/', 'Desk One', false],
    ['deleting the active profile on a workspace page', 'remove', 'p1', '/app/dashboard/', null, true],
    ['deleting the active profile on the chooser', 'remove', 'p1', '/app/profiles/', null, false],
    ['deleting another profile', 'remove', 'p9', '/app/dashboard/', 'Desk One', false],
  ] as const)('%s: the header and the sidebar follow', async (_, edit, id, pathname, name, toChooser) => {
    nav.pathname = pathname;
    gate.renameProfile.mockImplementation(async (renamed: string, newName: string) => ({ ...profile, id: renamed, name: newName }));
    gate.deleteProfile.mockResolvedValue(undefined);
    function Editor() {
      const edits = useProfileEdits();
      return (
        <button type="button" onClick={() => void (edit === 'rename' ? edits.rename(id, 'Desk Renamed') : edits.remove(id))}>
          edit
        </button>
      );
    }
    render(
      <WorkspaceLayout>
        <Editor />
      </WorkspaceLayout>,
    );
    await screen.findByTestId('sidebar-profile');
    await act(async () => fireEvent.click(screen.getByText('edit')));
    for (const place of ['header-profile', 'sidebar-profile']) {
      if (name === null) expect(screen.queryByTestId(place), place).toBeNull();
      else expect(screen.getByTestId(place).textContent, place).toContain(name);
    }
    if (toChooser) expect(router.replace).toHaveBeenCalledWith('/app/profiles?required=true');
    else expect(router.replace).not.toHaveBeenCalled();
  });

  it('logs no timeout when the check answers within 5 s', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(
      <WorkspaceLayout>
        <Page />
      </WorkspaceLayout>,
    );
    await act(async () => {});
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('sidebar', () => {
  it('highlights the entry of the current path, a trailing slash disregarded', async () => {
    await shown();
    const sidebar = screen.getByTestId('workspace-sidebar');
    expect(within(sidebar).getByText('Control Room').closest('a')!.getAttribute('aria-current')).toBe('page');
    expect(within(sidebar).getByText('Evidence Ingest').closest('a')!.getAttribute('aria-current')).toBeNull();
  });

  it('reads "No active cases" without records, and lists every user\'s records with encoded links', async () => {
    await shown();
    expect(screen.getByText('No active cases')).toBeTruthy();
    localStorage.setItem(KEY, JSON.stringify([record('x/1', 'Mine'), record('y', 'Theirs', 'complete', 'u2')]));
    act(() => {
      window.dispatchEvent(new Event('audit_updated'));
    });
    const log = screen.getByTestId('case-log');
    expect(within(log).getByText('Mine').closest('a')!.getAttribute('href')).toBe('/app/dashboard/audits/x%2F1');
    expect(within(log).getByText('Theirs')).toBeTruthy();
  });

  it('survives a damaged stored list', async () => {
    localStorage.setItem(KEY, '{"broken":');
    await shown();
    expect(screen.getByText('No active cases')).toBeTruthy();
  });

  it('removes every record of a row\'s id and writes back the rest', async () => {
    localStorage.setItem(KEY, JSON.stringify([record('a', 'First'), record('b', 'Second'), record('a', 'First again')]));
    await shown();
    const row = screen.getByText('First').closest('li')!;
    fireEvent.click(within(row).getByLabelText('Remove from log'));
    expect(screen.queryByText('First')).toBeNull();
    expect(screen.queryByText('First again')).toBeNull();
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual([record('b', 'Second')]);
    expect(router.push).not.toHaveBeenCalled();
  });

  it('hides the profile card and the Case Log when collapsed', async () => {
    await shown();
    await screen.findByTestId('sidebar-profile');
    fireEvent.click(screen.getByLabelText('Collapse sidebar'));
    expect(screen.queryByTestId('sidebar-profile')).toBeNull();
    expect(screen.queryByText('Case Log')).toBeNull();
  });

  it('useSidebar outside its provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useSidebar())).toThrow('useSidebar must be used within SidebarProvider');
  });
});

describe('command palette', () => {
  it.each([
    [{ key: 'k', ctrlKey: true }, true],
    [{ key: 'k', metaKey: true }, true],
    [{ key: 'K', ctrlKey: true, shiftKey: true }, false],
    [{ key: 'k' }, false],
  ])('%j opens it: %s', async (keys, opens) => {
    await shown();
    const event = new KeyboardEvent('keydown', { ...keys, bubbles: true, cancelable: true });
    act(() => {
      window.dispatchEvent(event);
    });
    expect(screen.queryByTestId('command-palette') !== null).toBe(opens);
    expect(event.defaultPrevented).toBe(opens);
  });

  it('closes on Escape and keeps its query; choosing an entry pushes its link', async () => {
    await shown();
    fireEvent.click(screen.getByTestId('palette-trigger'));
    fireEvent.change(screen.getByPlaceholderText('Type a command or search...'), { target: { value: 'docu' } });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('command-palette')).toBeNull();
    fireEvent.click(screen.getByTestId('palette-trigger'));
    expect((screen.getByPlaceholderText('Type a command or search...') as HTMLInputElement).value).toBe('docu');
    fireEvent.click(screen.getByText('Documentation'));
    expect(router.push).toHaveBeenCalledWith('/docs');
    expect(screen.queryByTestId('command-palette')).toBeNull();
  });

  it('lists matching commands, then at most five matching audits, by section', () => {
    const audits = [
      record('1', 'Settings sweep'),
      record('2', 's'),
      ...['a', 'b', 'c', 'd', 'e'].map((id) => record(id, `settings ${id}`, 'complete', 'other')),
    ];
    const groups = paletteResults('settings', audits);
    expect(groups.map((group) => [group.section, group.entries.map((entry) => entry.label)])).toEqual([
      ['Navigation', ['Settings']],
      ['Account', ['Profile Settings']],
      ['Recent Audits', ['Settings sweep', 'settings a', 'settings b', 'settings c', 'settings d']],
    ]);
    expect(paletteResults('', [record('2', 's')]).flatMap((group) => group.entries)).toEqual(PALETTE_COMMANDS);
    expect(paletteResults('zzz', [])).toEqual([]);
  });

  it('lists two records of one id and name as two entries, without a key warning', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem(KEY, JSON.stringify([record('twin', 'Twin audit'), record('twin', 'Twin audit')]));
    await shown();
    fireEvent.click(screen.getByTestId('palette-trigger'));
    const palette = screen.getByTestId('command-palette');
    expect(within(palette).getAllByText('Twin audit')).toHaveLength(2);
    expect(error.mock.calls.map((call) => String(call[0])).filter((text) => text.includes('same key'))).toEqual([]);
  });
});

describe('notifications', () => {
  it('clears the unread marker for good once opened, and links to the activity page', async () => {
    await shown();
    expect(screen.getByTestId('unread-marker')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Notifications'));
    expect(screen.queryByTestId('unread-marker')).toBeNull();
    expect(screen.getByText('All MORV systems are online. Engine v2.5 active.')).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByText('Notifications')).toBeNull();
    fireEvent.click(screen.getByLabelText('Notifications'));
    fireEvent.click(screen.getByText('View all activity'));
    expect(router.push).toHaveBeenCalledWith('/app/activity');
    expect(screen.queryByTestId('unread-marker')).toBeNull();
  });
});
