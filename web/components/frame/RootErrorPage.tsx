'use client';

import { useEffect } from 'react';
import { AlertTriangle, Home, RefreshCw } from 'lucide-react';
import { logger } from '@/lib/logger';

export interface ErrorPageProps {
  error: Error & { digest?: string };
  reset: () => void;
}

/** A page's rendering error: one JSON log line and a way to recover. */
export function RootErrorPage({ error, reset }: ErrorPageProps) {
  useEffect(() => {
    logger.error('Unhandled Runtime Error', { message: error.message, digest: error.digest, stack: error.stack });
  }, [error]);

  return (
    <div className="min-h-available flex items-center justify-center px-4">
      <div className="relative max-w-lg w-full bg-[#0a0a0a] border border-crimson-500/20 rounded-lg p-8 overflow-hidden text-center">
        <div className="pointer-events-none absolute -top-24 left-1/2 -translate-x-1/2 w-72 h-48 rounded-full bg-crimson-500/10 blur-3xl" aria-hidden="true" />
        <div className="relative space-y-5">
          <AlertTriangle className="mx-auto w-10 h-10 text-crimson-400" aria-hidden="true" />
          <h2 className="text-2xl font-semibold text-white">System Integrity Alert</h2>
          <p className="font-mono text-sm text-white/60 break-words">{error.message || 'An unexpected error occurred.'}</p>
          {error.digest && <p className="font-mono text-xs text-white/30">Error ID: {error.digest}</p>}
          <div className="flex items-center justify-center gap-3 pt-2">
            <button
              type="button"
              onClick={() => reset()}
              className="group inline-flex items-center gap-2 px-4 py-2 bg-white text-black text-sm font-medium rounded-md hover:bg-white/90"
            >
              <RefreshCw className="w-4 h-4 transition-transform duration-300 group-hover:rotate-180" aria-hidden="true" />
              Attempt Recovery
            </button>
            <button
              type="button"
              onClick={() => window.location.assign('/')}
              className="inline-flex items-center gap-2 px-4 py-2 border border-white/10 text-white/70 text-sm rounded-md hover:text-white hover:bg-white/5"
            >
              <Home className="w-4 h-4" aria-hidden="true" />
              Return to Safety
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
