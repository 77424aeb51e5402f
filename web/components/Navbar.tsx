'use client';

import Link from 'next/link';
import { usePathname } from 'next/navigation';
import { useEffect, useState } from 'react';
import { Menu, Play, X } from 'lucide-react';
import { cn } from '@/lib/utils';
import { pathStartsWith } from '@/lib/paths';
import { publicButtonClasses } from '@/components/public/button-classes';
import { lockPageScroll, pageScrollOffset, subscribePageScroll } from '@/components/frame/page-scroll';

export type NavbarVariant = 'landing' | 'docs';

const LINKS = [
  { label: 'Product', href: '/#features', activeWhen: null },
  { label: 'Security', href: '/#security', activeWhen: null },
  { label: 'Docs', href: '/docs', activeWhen: '/docs' },
] as const;

/** Counts as scrolled past 20 px. */
export function isScrolled(offset: number): boolean {
  return offset > 20;
}

const WHITE_BUTTON =
  'bg-white text-black hover:bg-white/90 hover:text-black font-semibold rounded-lg shadow-[0_0_20px_rgba(255,255,255,0.15)] border-transparent';

export function Navbar({ variant = 'landing' }: { variant?: string }) {
  const pathname = usePathname();
  const [scrolled, setScrolled] = useState(false);
  const [signedIn, setSignedIn] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const full = variant === 'landing' || variant === 'docs';

  useEffect(() => {
    const stopListening = subscribePageScroll(() => setScrolled(isScrolled(pageScrollOffset())));
    let active = true;
    import('@/lib/supabase/client')
      .then(({ createClient }) => createClient().auth.getUser())
      .then(({ data }) => {
        if (active && data?.user) setSignedIn(true);
      })
      .catch(() => {});
    return () => {
      active = false;
      stopListening();
    };
  }, []);

  useEffect(() => {
    setMenuOpen(false);
  }, [pathname]);

  useEffect(() => {
    lockPageScroll(menuOpen);
    return () => lockPageScroll(false);
  }, [menuOpen]);

  const isActive = (activeWhen: string | null) => activeWhen !== null && pathStartsWith(pathname, activeWhen);

  return (
    // A page with a banner above the bar (the demonstration) sets --navbar-offset to its height.
    <header data-morv-navbar="" className="fixed top-[var(--navbar-offset,0px)] left-0 right-0 z-50 px-4 sm:px-6 pt-3">
      <div
        data-scrolled={scrolled ? 'true' : 'false'}
        className={cn(
          'mx-auto max-w-6xl rounded-2xl border border-white/[0.08] bg-[#080808]/80 backdrop-blur-xl transition-all duration-300',
          scrolled
            ? 'shadow-[0_8px_32px_-8px_rgba(0,0,0,0.5)] border-white/[0.12]'
            : 'shadow-[0_4px_24px_-4px_rgba(0,0,0,0.3)]',
        )}
      >
        <div
          data-testid="navbar-row"
          className={cn('flex items-center justify-between', variant === 'landing' ? 'px-5 h-14' : 'px-4 h-12')}
        >
          <Link href={signedIn ? '/app' : '/'} aria-label="MORV Home" className="group flex items-center gap-2">
            <span className="font-display text-lg font-semibold text-white">MORV</span>
            <span
              aria-label="Version 2.5"
              className="px-1.5 py-0.5 text-[10px] font-mono rounded-md border border-white/10 text-white/40 transition-colors group-hover:text-accent group-hover:border-accent/30"
            >
              v2.5
            </span>
          </Link>

          {full && (
            <nav aria-label="Main navigation" className="hidden md:flex items-center gap-1">
              {LINKS.map((link) => {
                const active = isActive(link.activeWhen);
                return (
                  <Link
                    key={link.label}
                    href={link.href}
                    aria-current={active ? 'page' : undefined}
                    className={cn(
                      'px-3 py-1.5 text-sm font-medium rounded-lg transition-all duration-200',
                      active ? 'text-white bg-white/[0.08]' : 'text-white/50 hover:text-white/90 hover:bg-white/[0.04]',
                    )}
                  >
                    {link.label}
                  </Link>
                );
              })}
            </nav>
          )}

          {full && (
            <div className="hidden sm:flex items-center gap-1 p-1 rounded-xl bg-white/[0.03] border border-white/[0.06]">
              <Link href="/demo" className={publicButtonClasses('ghost', 'xs')}>
                <Play size={12} aria-hidden="true" />
                Demo
              </Link>
              <span className="w-px h-4 bg-white/10" aria-hidden="true" />
              {signedIn ? (
                <Link href="/app" className={publicButtonClasses('secondary', 'xs', false, WHITE_BUTTON)}>
                  Dashboard
                </Link>
              ) : (
                <>
                  <Link href="/login" className={publicButtonClasses('ghost', 'xs')}>
                    Log In
                  </Link>
                  <Link href="/login?mode=signup" className={publicButtonClasses('secondary', 'xs', false, WHITE_BUTTON)}>
                    Get Started
                  </Link>
                </>
              )}
            </div>
          )}

          {full && (
            <button
              type="button"
              className="md:hidden p-2 rounded-lg text-white/70 hover:text-white hover:bg-white/[0.06]"
              aria-expanded={menuOpen}
              aria-controls="mobile-menu"
              aria-label={menuOpen ? 'Close menu' : 'Open menu'}
              onClick={() => setMenuOpen((open) => !open)}
            >
              {menuOpen ? <X size={20} aria-hidden="true" /> : <Menu size={20} aria-hidden="true" />}
            </button>
          )}
        </div>
      </div>

      {full && (
        <div
          id="mobile-menu"
          className={cn(
            'md:hidden fixed inset-0 z-40 transition-opacity duration-300',
            menuOpen ? 'opacity-100 pointer-events-auto' : 'opacity-0 pointer-events-none',
          )}
        >
          <div
            className="absolute inset-0 bg-black/60 backdrop-blur-sm"
            data-testid="mobile-menu-backdrop"
            onClick={() => setMenuOpen(false)}
          />
          <div
            className={cn(
              'absolute top-20 left-4 right-4 rounded-2xl border border-white/[0.08] bg-[#0a0a0a] p-4 transition-transform duration-300',
              menuOpen ? 'translate-y-0' : '-translate-y-4',
            )}
          >
            <nav aria-label="Mobile navigation" className="flex flex-col gap-1">
              {[...LINKS, { label: 'Demo', href: '/demo', activeWhen: null }].map((link) => {
                const active = isActive(link.activeWhen);
                return (
                  <Link
                    key={link.label}
                    href={link.href}
                    aria-current={active ? 'page' : undefined}
                    className={cn(
                      'flex items-center gap-2 px-4 py-3 text-base font-medium rounded-lg transition-all duration-200',
                      active ? 'text-white bg-white/[0.08]' : 'text-white/70 hover:text-white hover:bg-white/[0.04]',
                    )}
                  >
                    {link.label === 'Demo' && <Play size={16} aria-hidden="true" />}
                    {link.label}
                  </Link>
                );
              })}
            </nav>
            <div className="my-4 h-px bg-white/[0.08]" />
            <div className="flex flex-col gap-2">
              {signedIn ? (
                <Link href="/app" className={publicButtonClasses('primary', 'md', true)}>
                  Dashboard
                </Link>
              ) : (
                <>
                  <Link href="/login" className={publicButtonClasses('ghost', 'md', true, 'justify-center')}>
                    Log In
                  </Link>
                  <Link href="/login?mode=signup" className={publicButtonClasses('primary', 'md', true)}>
                    Get Started
                  </Link>
                </>
              )}
            </div>
          </div>
        </div>
      )}
    </header>
  );
}
