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
      <div className="flex-1 overflow-hidden">{children}</div>
    </div>
  );
}
