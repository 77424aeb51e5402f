import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { ErrorBoundary } from '@/components/frame/ErrorBoundary';
import { RootErrorPage } from '@/components/frame/RootErrorPage';
import { DesktopShell } from '@/components/frame/DesktopShell';
import { logger } from '@/lib/logger';
import { isDesktopShell } from '@/lib/desktop';

function installShell(maximized = false) {
  const calls: string[] = [];
  const listeners = new Map<string, (e: unknown) => void>();
  let isMax = maximized;
  window.__MORV_SHELL__ = {
    invoke: vi.fn(),
    listen: vi.fn(async (event: string, handler: (e: unknown) => void) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    }),
    window: {
      minimize: vi.fn(async () => void calls.push('minimize')),
      toggleMaximize: vi.fn(async () => {
        calls.push('toggleMaximize');
        isMax = !isMax;
      }),
      close: vi.fn(async () => void calls.push('close')),
      startDragging: vi.fn(async () => void calls.push('startDragging')),
      isMaximized: vi.fn(async () => isMax),
    },
  } as never;
  return {
    calls,
    resize: () => listeners.get('morv://window-resized')?.({ event: 'morv://window-resized', payload: null }),
    listeners,
  };
}

describe('logger', () => {
  it.each([
    ['error', { a: 1 }, ['timestamp', 'level', 'message', 'context', 'environment']],
    ['info', undefined, ['timestamp', 'level', 'message', 'environment']],
  ])('writes one %s line with keys %j', (level, context, keys) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    logger[level as 'error' | 'info']('hello', context);
    expect(log).toHaveBeenCalledTimes(1);
    const record = JSON.parse(log.mock.calls[0][0] as string);
    expect(Object.keys(record)).toEqual(keys);
    expect(record).toMatchObject({ level, message: 'hello', environment: 'production' });
    expect(record.timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });
});

describe('ErrorBoundary', () => {
  let fetchMock: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    fetchMock = vi.fn().mockResolvedValue(new Response(''));
    vi.stubGlobal('fetch', fetchMock);
    Object.defineProperty(navigator, 'sendBeacon', { configurable: true, writable: true, value: vi.fn(() => true) });
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.unstubAllGlobals());

  let shouldThrow = true;
  function Bomb() {
    if (shouldThrow) throw new Error('frame failed');
    return <p>recovered</p>;
  }

  it('reports each caught error once and renders the children again on Try Again', async () => {
    shouldThrow = true;
    const onError = vi.fn();
    render(
      <ErrorBoundary onError={onError}>
        <Bomb />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeTruthy();
    expect(screen.getByText('We encountered an unexpected error. Our team has been notified.')).toBeTruthy();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/api/errors');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(Object.keys(JSON.parse(init.body))).toEqual(['message', 'stack', 'componentStack', 'url', 'userAgent', 'timestamp']);
    expect(JSON.parse(init.body).message).toBe('frame failed');
    const beacon = vi.mocked(navigator.sendBeacon).mock.calls[0];
    expect(beacon[0]).toBe('/api/analytics/performance');
    expect(JSON.parse(beacon[1] as string)).toMatchObject({ name: 'react_error', value: 1, metadata: { message: 'frame failed' } });
    expect(onError).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeTruthy();
    expect(fetchMock).toHaveBeenCalledTimes(2);

    shouldThrow = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(screen.getByText('recovered')).toBeTruthy();
  });

  it('writes one console error line when the report cannot be sent, and keeps the panel', async () => {
    shouldThrow = true;
    fetchMock.mockRejectedValue(new TypeError('network down'));
    const errors = vi.mocked(console.error);
    errors.mockClear();
    render(
      <ErrorBoundary>
        <Bomb />
      </ErrorBoundary>,
    );
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    const lines = errors.mock.calls.filter((call) => call[0] === 'Failed to send error to tracking service:');
    expect(lines).toHaveLength(1);
    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeTruthy();
  });

  it('shows the given fallback instead of the panel', () => {
    shouldThrow = true;
    render(
      <ErrorBoundary fallback={<p>custom</p>}>
        <Bomb />
      </ErrorBoundary>,
    );
    expect(screen.getByText('custom')).toBeTruthy();
  });
});

describe('RootErrorPage', () => {
  it.each([
    [Object.assign(new Error('Disk on fire'), { digest: 'abc123' }), 'Disk on fire', 'Error ID: abc123'],
    [new Error(''), 'An unexpected error occurred.', null],
  ])('shows %s', (error, text, idLine) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const reset = vi.fn();
    render(<RootErrorPage error={error} reset={reset} />);
    expect(screen.getByRole('heading', { name: 'System Integrity Alert' })).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText(/Error ID: /)?.textContent ?? null).toBe(idLine);
    expect(log).toHaveBeenCalledTimes(1);
    const record = JSON.parse(log.mock.calls[0][0] as string);
    expect(record).toMatchObject({ level: 'error', message: 'Unhandled Runtime Error', context: { message: error.message } });
    fireEvent.click(screen.getByRole('button', { name: 'Attempt Recovery' }));
    expect(reset).toHaveBeenCalledTimes(1);
  });
});

describe('desktop frame', () => {
  it('outside the desktop window draws no title bar and blocks nothing', () => {
    expect(isDesktopShell()).toBe(false);
    render(
      <DesktopShell>
        <p>page</p>
      </DesktopShell>,
    );
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    const event = new KeyboardEvent('keydown', { key: 'F12', cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    const menu = new MouseEvent('contextmenu', { cancelable: true });
    window.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(false);
  });

  it('inside the window adds the bar after mount and drives the window', async () => {
    const shell = installShell();
    expect(isDesktopShell()).toBe(true);
    const { unmount } = render(
      <DesktopShell>
        <p>page</p>
      </DesktopShell>,
    );
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    const bar = (await screen.findByText('MORV')).closest('[data-morv-drag-region]')!;
    expect(bar).toBeTruthy();
    expect(screen.getByText('Desktop').hasAttribute('data-morv-drag-region')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(shell.calls).toEqual(['minimize', 'toggleMaximize', 'close']));
    // The name follows the window's state after the next resize event.
    expect(screen.queryByRole('button', { name: 'Restore' })).toBeNull();
    await act(async () => {
      shell.resize();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(screen.getByRole('button', { name: 'Restore' })).toBeTruthy();
    unmount();
    expect(shell.listeners.has('morv://window-resized')).toBe(false);
  });

  it.each([
    [{ key: 'F12' }, true],
    [{ key: 'F5' }, true],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'u', ctrlKey: true }, true],
    [{ key: 'C', metaKey: true, shiftKey: true }, true],
    [{ key: 'r', ctrlKey: true }, false],
    [{ key: 'U', ctrlKey: true, shiftKey: true }, false],
  ])('inside the window, keydown %j cancelled: %s', (init, cancelled) => {
    installShell();
    const seen = vi.fn();
    window.addEventListener('keydown', seen);
    const { unmount } = render(<DesktopShell>x</DesktopShell>);
    const event = new KeyboardEvent('keydown', { ...init, cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(cancelled);
    expect(seen).toHaveBeenCalledTimes(1);
    unmount();
    const after = new KeyboardEvent('keydown', { ...init, cancelable: true });
    window.dispatchEvent(after);
    expect(after.defaultPrevented).toBe(false);
    window.removeEventListener('keydown', seen);
  });

  it('keeps a failing window operation from changing anything', async () => {
    const shell = installShell();
    vi.mocked(window.__MORV_SHELL__!.window.toggleMaximize).mockRejectedValue('Window operation not allowed');
    render(<DesktopShell>x</DesktopShell>);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
    await waitFor(() => expect(window.__MORV_SHELL__!.window.toggleMaximize).toHaveBeenCalledTimes(1));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(screen.getByRole('button', { name: 'Maximize' })).toBeTruthy();
    expect(shell.calls).toEqual([]);
  });
});

describe('state hook sanity', () => {
  it('renders a stateful child inside the frame', () => {
    function Counter() {
      const [n, setN] = useState(0);
      return <button onClick={() => setN(n + 1)}>count {n}</button>;
    }
    render(
      <DesktopShell>
        <Counter />
      </DesktopShell>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'count 0' }));
    expect(screen.getByRole('button', { name: 'count 1' })).toBeTruthy();
  });
});
