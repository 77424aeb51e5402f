'use client';

import { useEffect, useState } from 'react';
import { Minus, Square, X } from 'lucide-react';
import { isDesktopShell } from '@/lib/desktop';

const loadWindow = () => import('@/lib/shell').then((module) => module.currentWindow);

// Failures of window operations change nothing; the maximise icon follows the next resize.
function run(operation: 'minimize' | 'toggleMaximize' | 'close') {
  loadWindow()
    .then((win) => win[operation]())
    .catch(() => {});
}

function RestoreIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.2" aria-hidden="true">
      <rect x="1.5" y="4" width="8.5" height="8.5" />
      <path d="M4 4V1.5h8.5V10H10" />
    </svg>
  );
}

const buttonClass = 'h-full px-[14px] flex items-center justify-center text-white/40 hover:text-white/70 hover:bg-white/[0.06] transition-colors';

export function DesktopTitlebar() {
  const [isDesktop, setIsDesktop] = useState(false);
  const [isMaximized, setIsMaximized] = useState(false);

  useEffect(() => {
    if (!isDesktopShell()) return;
    setIsDesktop(true);
    let unlisten: (() => void) | null = null;
    let mounted = true;
    (async () => {
      const win = await loadWindow();
      const refresh = () =>
        win
          .isMaximized()
          .then((value) => mounted && setIsMaximized(Boolean(value)))
          .catch(() => {});
      await refresh();
      const stop = await win.onResized(() => void refresh());
      if (mounted) unlisten = stop;
      else stop();
    })().catch(() => {});
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);

  if (!isDesktop) return null;

  return (
    <div
      data-morv-drag-region=""
      className="h-8 shrink-0 flex items-center bg-void border-b border-white/[0.06] select-none"
    >
      <div data-morv-drag-region="" className="flex-1 h-full flex items-center gap-2 px-3">
        <span data-morv-drag-region="" className="text-[10px] font-mono text-white/30 uppercase tracking-[0.2em]">
          MORV
        </span>
        <span data-morv-drag-region="" className="text-[9px] font-mono text-white/10">
          Desktop
        </span>
      </div>
      <div className="h-full flex items-stretch">
        <button type="button" aria-label="Minimize" className={buttonClass} onClick={() => run('minimize')}>
          <Minus size={14} aria-hidden="true" />
        </button>
        <button
          type="button"
          aria-label={isMaximized ? 'Restore' : 'Maximize'}
          className={buttonClass}
          onClick={() => run('toggleMaximize')}
        >
          {isMaximized ? <RestoreIcon /> : <Square size={12} aria-hidden="true" />}
        </button>
        <button
          type="button"
          aria-label="Close"
          className={`${buttonClass} hover:bg-red-500/80 hover:text-white`}
          onClick={() => run('close')}
        >
          <X size={14} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}
