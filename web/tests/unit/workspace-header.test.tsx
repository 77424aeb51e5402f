import { act, fireEvent, render, screen } from '@testing-library/react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AuditRunState } from '@/lib/audit-run-store';

// The store has no writer; the banner tests drive a stand-in with the same surface.
const store = vi.hoisted(() => {
  const listeners = new Set<() => void>();
  const holder: { state: unknown } = { state: null };
  return {
    holder,
    listeners,
    set(next: unknown) {
      holder.state = next;
      for (const listener of listeners) listener();
    },
  };
});
vi.mock('@/lib/audit-run-store', async (original) => {
  const actual = await original<typeof import('@/lib/audit-run-store')>();
  store.holder.state = actual.INITIAL_AUDIT_RUN_STATE;
  return {
    ...actual,
    AuditRunStore: {
      getSnapshot: () => store.holder.state,
      subscribe: (listener: () => void) => {
        store.listeners.add(listener);
        return () => store.listeners.delete(listener);
      },
    },
  };
});

const { AuditBanner } = await import('@/components/workspace/AuditBanner');
const { EngineBadge } = await import('@/components/workspace/EngineBadge');
const { INITIAL_AUDIT_RUN_STATE } = await import('@/lib/audit-run-store');

const running = (fields: Partial<AuditRunState> = {}): AuditRunState => ({
  ...INITIAL_AUDIT_RUN_STATE,
  status: 'running',
  progress: { phase: 'L0_BLOOM', filesProcessed: 50, totalFiles: 200, matchesFound: 0 },
  ...fields,
});

beforeEach(() => store.set(INITIAL_AUDIT_RUN_STATE));
afterEach(() => vi.useRealTimers());

describe('audit banner', () => {
  it('is hidden while idle', () => {
    render(<AuditBanner />);
    expect(screen.queryByTestId('audit-banner')).toBeNull();
  });

  it('shows the phase and percentage of a run, with a quarter-wide bar and no match count', () => {
    render(<AuditBanner />);
    act(() => store.set(running()));
    expect(screen.getByText('L0_BLOOM — 25%')).toBeTruthy();
    expect(screen.getByTestId('banner-spinner')).toBeTruthy();
    expect(screen.getByTestId('banner-bar').style.width).toBe('25%');
    expect(screen.queryByText(/matches$/)).toBeNull();
    expect(screen.getByText('Stop')).toBeTruthy();
  });

  it('reads 0% for no files, and counts elapsed seconds', () => {
    vi.useFakeTimers();
    render(<AuditBanner />);
    act(() =>
      store.set(running({ startedAt: Date.now(), progress: { phase: 'HASH', filesProcessed: 0, totalFiles: 0, matchesFound: 4 } })),
    );
    expect(screen.getByText('HASH — 0%')).toBeTruthy();
    expect(screen.getByText('4 matches')).toBeTruthy();
    act(() => vi.advanceTimersByTime(3_000));
    expect(screen.getByText('3s')).toBeTruthy();
  });

  it('hides 30 s after completing, unless a new run starts first', () => {
    vi.useFakeTimers();
    render(<AuditBanner />);
    act(() => store.set({ ...running(), status: 'completed' }));
    expect(screen.getByText('Audit Complete')).toBeTruthy();
    act(() => vi.advanceTimersByTime(29_999));
    act(() => store.set(running()));
    act(() => vi.advanceTimersByTime(10_000));
    expect(screen.getByTestId('audit-banner')).toBeTruthy();
    act(() => store.set({ ...running(), status: 'error' }));
    expect(screen.getByText('Audit Failed')).toBeTruthy();
    act(() => vi.advanceTimersByTime(30_000));
    expect(screen.queryByTestId('audit-banner')).toBeNull();
  });

  it('collapses to a bar that survives status changes', () => {
    render(<AuditBanner />);
    act(() => store.set(running()));
    fireEvent.click(screen.getByLabelText('Collapse audit banner'));
    act(() => store.set({ ...running(), status: 'cancelled' }));
    fireEvent.click(screen.getByLabelText('Expand audit progress'));
    expect(screen.getByText('Audit Cancelled')).toBeTruthy();
  });
});

describe('engine badge', () => {
  const installShell = (invoke: (cmd: string) => Promise<unknown>) => {
    (window as unknown as Record<string, unknown>).__MORV_SHELL__ = { invoke, listen: async () => () => {}, window: {} };
  };

  it('renders nothing outside the desktop window', async () => {
    const { container } = render(<EngineBadge />);
    await act(async () => {});
    expect(container.innerHTML).toBe('');
  });

  it('reads "Native · CPU" first, then the adapter and back-end of the answer', async () => {
    let answer!: (value: unknown) => void;
    installShell(() => new Promise((resolve) => (answer = resolve)));
    render(<EngineBadge />);
    await act(async () => {});
    expect(screen.getByTestId('engine-badge').textContent).toBe('Native · CPU');
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    await act(async () => answer({ adapter: 'SwiftShader Device', available: true, backend: 'Vulkan' }));
    expect(screen.getByTestId('engine-badge').textContent).toBe('Native · SwiftShader Device · Vulkan');
    expect(screen.getByTestId('engine-badge').querySelector('[data-icon=monitor]')).not.toBeNull();
  });

  it('commits "Native · CPU" before an answer that comes at once', async () => {
    // Outside act, React renders effect updates in a later task, as in the window, where the
    // shell may answer before that task runs.
    const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    installShell(() => Promise.resolve({ adapter: 'llvmpipe', available: true, backend: 'Gl' }));
    const host = document.createElement('div');
    document.body.append(host);
    const texts: string[] = [];
    const observer = new MutationObserver(() => {
      const text = host.querySelector('[data-testid=engine-badge]')?.textContent;
      if (text && texts[texts.length - 1] !== text) texts.push(text);
    });
    observer.observe(host, { subtree: true, childList: true, characterData: true });
    const root = createRoot(host);
    try {
      root.render(<EngineBadge />);
      await vi.waitFor(() => expect(texts.at(-1)).toBe('Native · llvmpipe · Gl'));
      expect(texts).toEqual(['Native · CPU', 'Native · llvmpipe · Gl']);
    } finally {
      observer.disconnect();
      root.unmount();
      host.remove();
      actEnvironment.IS_REACT_ACT_ENVIRONMENT = true;
    }
  });

  it.each([
    ['an answer without an engine', () => Promise.resolve({ adapter: 'None', available: false, backend: 'CPU (parallel pool)' })],
    ['a rejection', () => Promise.reject('Command get_gpu_info not found')],
  ])('keeps "Native · CPU" with the cpu icon for %s', async (_label, invoke) => {
    installShell(invoke);
    render(<EngineBadge />);
    await act(async () => {});
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(screen.getByTestId('engine-badge').textContent).toBe('Native · CPU');
    expect(screen.getByTestId('engine-badge').querySelector('[data-icon=cpu]')).not.toBeNull();
  });
});
