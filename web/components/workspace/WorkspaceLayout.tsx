'use client';

import { useCallback, useEffect, useState, type ReactNode } from 'react';
import Link from 'next/link';
import { usePathname, useRouter } from 'next/navigation';
import { Lock, Menu, ShieldCheck } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { getActiveProfile, type AppProfile } from '@/lib/profiles';
import { useWorkspaceServices } from '@/lib/workspace-services';
import { ActiveProfileProvider, useActiveProfileCleared, useShownProfile } from './ActiveProfileContext';
import { AuditBanner } from './AuditBanner';
import { CommandPalette } from './CommandPalette';
import { EngineBadge } from './EngineBadge';
import { NotificationsMenu } from './NotificationsMenu';
import { SidebarProvider, useSidebar } from './SidebarContext';
import { WorkspaceSidebar } from './WorkspaceSidebar';

export const PROFILE_CHECK_TIMEOUT_MS = 5_000;
const REQUIRE_PROFILE = '/app/profiles?required=true';

/** Opens on Ctrl or Meta with exactly "k"; Shift or Caps Lock gives "K", which does not match. */
export function isPaletteShortcut(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>): boolean {
  return (event.ctrlKey || event.metaKey) && event.key === 'k';
}

function Loading() {
  return (
    <div className="min-h-available flex flex-col items-center justify-center gap-3 bg-void">
      <div className="w-5 h-5 rounded-full border-2 border-white/10 border-t-accent animate-spin" />
      <span className="text-[10px] uppercase tracking-[0.3em] text-white/40">Initializing</span>
    </div>
  );
}

/** Runs the profile gate once per mount: profile, redirect, or on through a failure or a timeout. */
function useProfileGate() {
  const router = useRouter();
  const [profile, setProfile] = useState<AppProfile | null>(null);
  const [checking, setChecking] = useState(true);

  useEffect(() => {
    let mounted = true;
    let settled = false;
    const timer = window.setTimeout(() => {
      if (!mounted || settled) return;
      console.warn('Profile check timeout - proceeding without profile');
      setChecking(false);
    }, PROFILE_CHECK_TIMEOUT_MS);
    getActiveProfile().then(
      (found) => {
        settled = true;
        window.clearTimeout(timer);
        if (!mounted) return;
        if (found) {
          setProfile(found);
          setChecking(false);
        } else {
          setChecking(false);
          router.replace(REQUIRE_PROFILE);
        }
      },
      (error) => {
        settled = true;
        window.clearTimeout(timer);
        if (!mounted) return;
        console.error('Failed to check profile:', error);
        setChecking(false);
      },
    );
    return () => {
      mounted = false;
      window.clearTimeout(timer);
    };
  }, [router]);

  return { profile, checking };
}

/** Once the active profile is deleted, every page but the profile pages sends to the chooser, as
 * the gate does at mount. */
function ChooserWithoutProfile() {
  const cleared = useActiveProfileCleared();
  const pathname = usePathname();
  const router = useRouter();
  const onProfilePages = pathname === '/app/profiles' || pathname.startsWith('/app/profiles/');
  useEffect(() => {
    if (cleared && !onProfilePages) router.replace(REQUIRE_PROFILE);
  }, [cleared, onProfilePages, router]);
  return null;
}

// The header's own width decides its form, since the sidebar takes 252 px of the window from
// 1024 px on: below 60rem of header the palette trigger drops its hint, so that every label keeps
// its one line. Only the profile name gives way, and only to a name too long for any width.
function Header({ gateProfile, onOpenPalette }: { gateProfile: AppProfile | null; onOpenPalette: () => void }) {
  const { setIsOpen } = useSidebar();
  const profile = useShownProfile(gateProfile);
  return (
    <header className="@container relative z-30 h-14 shrink-0 flex items-center justify-between gap-4 px-4 border-b border-white/[0.06] bg-void">
      <div className="shrink-0 flex items-center gap-4">
        <button
          type="button"
          aria-label="Open navigation"
          onClick={() => setIsOpen(true)}
          className="lg:hidden w-9 h-9 flex items-center justify-center text-white/60 hover:text-white"
        >
          <Menu className="w-4 h-4" />
        </button>
        <button
          type="button"
          onClick={onOpenPalette}
          data-testid="palette-trigger"
          className="hidden md:flex @min-[60rem]:w-64 h-8 items-center gap-2 px-3 border border-white/[0.08] bg-white/[0.02] text-xs text-white/40 whitespace-nowrap hover:border-white/[0.16]"
        >
          <span className="font-mono text-accent">&gt;</span>
          <span className="hidden @min-[60rem]:block flex-1 text-left">query audit_id, txn, entity...</span>
          <kbd className="text-[10px] font-mono border border-white/[0.1] px-1">Ctrl+K</kbd>
        </button>
      </div>
      <div className="min-w-0 flex items-center gap-4 whitespace-nowrap">
        <EngineBadge />
        <span className="hidden sm:flex shrink-0 items-center gap-1 text-[10px] font-mono uppercase text-white/40">
          <Lock className="w-3 h-3" aria-hidden="true" />
          AES-256
        </span>
        <Badge variant="online" className="shrink-0">
          System Online
        </Badge>
        <NotificationsMenu />
        {profile && (
          <Link
            href="/app/profiles"
            data-testid="header-profile"
            title={profile.name}
            className="min-w-0 flex items-center gap-2 text-xs text-white/70 hover:text-white"
          >
            <ShieldCheck className="w-4 h-4 shrink-0 text-accent" aria-hidden="true" />
            <span className="hidden sm:inline truncate max-w-[10rem]">{profile.name}</span>
          </Link>
        )}
      </div>
    </header>
  );
}

export function WorkspaceLayout({ children }: { children: ReactNode }) {
  useWorkspaceServices();
  const { profile, checking } = useProfileGate();
  const [paletteOpen, setPaletteOpen] = useState(false);
  const closePalette = useCallback(() => setPaletteOpen(false), []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isPaletteShortcut(event)) return;
      event.preventDefault();
      setPaletteOpen(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  if (checking) return <Loading />;

  return (
    <ActiveProfileProvider>
      <ChooserWithoutProfile />
      <SidebarProvider>
        {/* The viewport in a browser; in the window, the page area below the title bar. */}
        <div data-testid="workspace" className="flex flex-col bg-void overflow-hidden h-available">
          <div className="flex flex-1 min-h-0">
            <WorkspaceSidebar />
            <CommandPalette isOpen={paletteOpen} onClose={closePalette} />
            <div className="flex-1 min-w-0 flex flex-col">
              <Header gateProfile={profile} onOpenPalette={() => setPaletteOpen(true)} />
              <AuditBanner />
              <main className="flex-1 min-h-0 overflow-y-auto p-6" data-testid="workspace-content">
                {children}
              </main>
            </div>
          </div>
        </div>
      </SidebarProvider>
    </ActiveProfileProvider>
  );
}
