'use client';

import { RootErrorPage, type ErrorPageProps } from './RootErrorPage';

/** Replaces the whole document when the root frame itself fails. */
export function GlobalErrorPage({ error, reset }: ErrorPageProps) {
  return (
    <html lang="en">
      <body className="bg-void text-white font-sans antialiased flex items-center justify-center min-h-screen">
        <div className="text-center space-y-6">
          <h2 className="text-2xl font-semibold">Something went wrong!</h2>
          <RootErrorPage error={error} reset={reset} />
          <div className="flex items-center justify-center gap-3">
            <button type="button" className="btn btn-primary" onClick={() => reset()}>
              Try again
            </button>
            <a href="/" className="btn btn-secondary">
              Go Home
            </a>
          </div>
        </div>
      </body>
    </html>
  );
}
