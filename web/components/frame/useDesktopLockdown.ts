'use client';

import { useEffect } from 'react';
import { isDesktopShell } from '@/lib/desktop';
import { isLockedKey } from './lockdown';

/** Inside the desktop window, cancels the developer and reload keys and every context menu. */
export function useDesktopLockdown(): void {
  useEffect(() => {
    if (!isDesktopShell()) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (isLockedKey(event)) event.preventDefault();
    };
    const onContextMenu = (event: MouseEvent) => event.preventDefault();
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('contextmenu', onContextMenu, true);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('contextmenu', onContextMenu, true);
    };
  }, []);
}
