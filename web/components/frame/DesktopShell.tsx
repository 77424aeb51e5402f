'use client';

import { useEffect, useState, type ReactNode } from 'react';
import { isDesktopShell } from '@/lib/desktop';
import { DesktopTitlebar } from './DesktopTitlebar';
import { useDesktopLockdown } from './useDesktopLockdown';

/** Frames the page in the desktop window; the stored HTML and first render never hold the bar. */
export function DesktopShell({ children }: { children: ReactNode }) {
  useDesktopLockdown();
  const [isDesktop, setIsDesktop] = useState(false);

  useEffect(() => {
    setIsDesktop(isDesktopShell());
  }, []);

  if (!isDesktop) return <>{children}</>;

  return (
    <div className="h-screen flex flex-col overflow-hidden">
      <DesktopTitlebar />
      {/* The page area is the containing block of the pages' fixed bars, so that they sit below
          the title bar instead of covering its buttons. It never scrolls: the content element
          inside it is the page's scroll container (page-scroll.ts). */}
      <div data-morv-page-area="" className="flex-1 min-h-0 overflow-hidden [transform:translateZ(0)]">
        {children}
      </div>
    </div>
  );
}
