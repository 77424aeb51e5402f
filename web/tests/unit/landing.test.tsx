import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { makeFakeAuth, router } from './fake-auth';

let pathname = '/';
const fake = { auth: makeFakeAuth() };
vi.mock('next/navigation', () => ({ useRouter: () => router, usePathname: () => pathname }));
vi.mock('@/lib/supabase/client', () => ({ createClient: () => fake }));

import { EngineLogStream } from '@/components/landing/EngineLogStream';
import { PassIndicator } from '@/components/landing/PassIndicator';
import { Navbar, isScrolled } from '@/components/Navbar';
import { jsonLdText } from '@/lib/json-ld';

const shownLines = () => screen.getByTestId('hero-log').querySelectorAll('[data-level]').length;
const stepStates = () =>
  Array.from(document.querySelectorAll('[data-step]')).map((el) => `${el.getAttribute('data-step')}:${el.getAttribute('data-state')}`);

describe('hero replay', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows one line a tick, the full script at 4,200 ms, and clears once per cycle', () => {
    render(<EngineLogStream />);
    expect(shownLines()).toBe(0);
    act(() => vi.advanceTimersByTime(349));
    expect(shownLines()).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    expect(shownLines()).toBe(1);
    act(() => vi.advanceTimersByTime(4200 - 350 - 1));
    expect(shownLines()).toBe(11);
    act(() => vi.advanceTimersByTime(1));
    expect(shownLines()).toBe(12);
    expect(stepStates()).toEqual(['anchor:completed', 'semantic:completed', 'float:completed', 'redline:active']);
    expect(screen.queryByTestId('hero-cursor')).toBeNull();
    // One tick plus the 3,000 ms wait: complete until 7,550 ms, empty after.
    act(() => vi.advanceTimersByTime(3349));
    expect(shownLines()).toBe(12);
    act(() => vi.advanceTimersByTime(1));
    expect(shownLines()).toBe(0);
    expect(stepStates().every((s) => s.endsWith(':pending'))).toBe(true);
    expect(screen.getByTestId('hero-cursor')).toBeTruthy();
    act(() => vi.advanceTimersByTime(149));
    expect(shownLines()).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    expect(shownLines()).toBe(1);
    expect(screen.getByTestId('hero-log').textContent).toContain('Initializing Veracity Engine v2.5...');
  });

  it('leaves no timer behind when unmounted during the wait', () => {
    const { unmount } = render(<EngineLogStream />);
    act(() => vi.advanceTimersByTime(4600));
    expect(vi.getTimerCount()).toBe(2);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('pass indicator', () => {
  it.each([
    [null, ['anchor:pending', 'semantic:pending', 'float:pending', 'redline:pending']],
    ['semantic', ['anchor:completed', 'semantic:active', 'float:pending', 'redline:pending']],
  ])('with active %s', (active, states) => {
    render(<PassIndicator activePass={active as never} />);
    expect(stepStates()).toEqual(states);
  });
});

describe('navigation bar', () => {
  beforeEach(() => {
    fake.auth = makeFakeAuth();
    pathname = '/';
  });

  it.each([
    [20, false],
    [21, true],
  ])('scroll offset %d counts as scrolled: %s', (offset, scrolled) => {
    expect(isScrolled(offset)).toBe(scrolled);
    render(<Navbar />);
    Object.defineProperty(window, 'scrollY', { configurable: true, value: offset });
    act(() => void window.dispatchEvent(new Event('scroll')));
    expect(document.querySelector('[data-scrolled]')!.getAttribute('data-scrolled')).toBe(String(scrolled));
  });

  it('follows the page scroll container, where the window does not scroll', () => {
    Object.defineProperty(window, 'scrollY', { configurable: true, value: 0 });
    render(
      <div id="main-content">
        <Navbar />
      </div>,
    );
    const container = document.getElementById('main-content')!;
    const scrolled = () => document.querySelector('[data-scrolled]')!.getAttribute('data-scrolled');
    for (const [offset, expected] of [[21, 'true'], [20, 'false']] as const) {
      container.scrollTop = offset;
      act(() => void container.dispatchEvent(new Event('scroll')));
      expect(scrolled()).toBe(expected);
    }
    fireEvent.click(screen.getByRole('button', { name: 'Open menu' }));
    expect(container.style.overflowY).toBe('hidden');
    fireEvent.click(screen.getByTestId('mobile-menu-backdrop'));
    expect(container.style.overflowY).toBe('');
  });

  it.each([
    ['/docs/api/', 'Docs'],
    ['/docs', 'Docs'],
    ['/', null],
    ['/documents/', null],
  ])('on %s the active link is %s', (path, active) => {
    pathname = path;
    render(<Navbar />);
    const nav = screen.getByRole('navigation', { name: 'Main navigation' });
    const current = Array.from(nav.querySelectorAll('[aria-current="page"]')).map((a) => a.textContent);
    expect(current).toEqual(active ? [active] : []);
  });

  it.each([
    ['landing', 'h-14', true],
    ['docs', 'h-12', true],
    ['other', 'h-12', false],
  ])('variant %s has row %s and links %s', (variant, height, links) => {
    render(<Navbar variant={variant} />);
    expect(screen.getByTestId('navbar-row').className).toContain(height);
    expect(screen.queryByRole('navigation', { name: 'Main navigation' }) !== null).toBe(links);
    expect(screen.getByRole('link', { name: 'MORV Home' })).toBeTruthy();
  });

  it('shows the way into the workspace for a signed-in user', async () => {
    fake.auth.session = { user: { id: 'u', email: 'a@b.co' } };
    render(<Navbar />);
    await waitFor(() => expect(screen.getAllByRole('link', { name: 'Dashboard' }).length).toBeGreaterThan(0));
    expect(screen.queryByRole('link', { name: 'Log In' })).toBeNull();
    expect(screen.getByRole('link', { name: 'MORV Home' }).getAttribute('href')).toBe('/app');
  });

  it('stays signed out when the check fails', async () => {
    fake.auth.getUser.mockRejectedValueOnce(new Error('offline'));
    render(<Navbar />);
    await waitFor(() => expect(fake.auth.getUser).toHaveBeenCalled());
    expect(screen.getAllByRole('link', { name: 'Log In' }).length).toBeGreaterThan(0);
  });

  it('locks page scrolling while the menu is open and closes it on navigation', () => {
    const { rerender } = render(<Navbar />);
    const toggle = screen.getByRole('button', { name: 'Open menu' });
    expect(toggle.getAttribute('aria-controls')).toBe('mobile-menu');
    fireEvent.click(toggle);
    expect(screen.getByRole('button', { name: 'Close menu' }).getAttribute('aria-expanded')).toBe('true');
    expect(document.body.style.overflow).toBe('hidden');
    pathname = '/docs/';
    rerender(<Navbar />);
    expect(screen.getByRole('button', { name: 'Open menu' }).getAttribute('aria-expanded')).toBe('false');
    expect(document.body.style.overflow).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Open menu' }));
    fireEvent.click(screen.getByTestId('mobile-menu-backdrop'));
    expect(document.body.style.overflow).toBe('');
  });
});

describe('structured data', () => {
  it('cannot close its script element', () => {
    const text = jsonLdText({ name: '</script><script>alert(1)</script>' });
    expect(text).not.toContain('<');
    expect(JSON.parse(text)).toEqual({ name: '</script><script>alert(1)</script>' });
  });
});
