import type { Metadata, Viewport } from 'next';
import type { ReactNode } from 'react';
import './globals.css';
import './fonts';
import { fontVariableClasses } from './fonts';
import { SkipToContent } from '@/components/frame/SkipToContent';
import { WebVitalsReporter } from '@/components/frame/WebVitalsReporter';
import { Providers } from '@/components/frame/Providers';
import { DesktopShell } from '@/components/frame/DesktopShell';
import { config, siteUrl } from '@/lib/config';
import { DEFAULT_OPEN_GRAPH, DEFAULT_TWITTER } from '@/lib/site-metadata';

const TITLE = 'MORV | Automated Data Room Reconciliation for Investment Banking';

export const metadata: Metadata = {
  metadataBase: new URL(config.publicSiteUrl),
  title: { default: TITLE, template: '%s | MORV' },
  description:
    'Automated reconciliation platform for investment banking deal teams. Deterministic 5-pass matching algorithm reconciles PDFs, CSVs, and ledgers in minutes — not days. Audit-ready certificates with SHA-256 verification.',
  authors: [{ name: 'MORV', url: siteUrl('/') }],
  creator: 'MORV',
  publisher: 'MORV',
  keywords: [
    'data room reconciliation',
    'automated reconciliation',
    'investment banking audit',
    'PDF reconciliation',
    'ledger matching',
    'virtual data room',
    'VDR audit',
    'financial reconciliation software',
    'deal team tools',
    'audit certificate',
    'discrepancy detection',
    'deterministic matching',
  ],
  robots: {
    index: true,
    follow: true,
    googleBot: {
      index: true,
      follow: true,
      'max-video-preview': -1,
      'max-image-preview': 'large',
      'max-snippet': -1,
    },
  },
  category: 'Finance',
  alternates: { canonical: siteUrl('/') },
  openGraph: DEFAULT_OPEN_GRAPH,
  twitter: DEFAULT_TWITTER,
  icons: { icon: [{ url: '/favicon.ico', sizes: '256x256' }] },
};

export const viewport: Viewport = { width: 'device-width', initialScale: 1 };

const SCAN_LINES =
  'repeating-linear-gradient(0deg, rgba(255,255,255,0.03) 0px, rgba(255,255,255,0.03) 1px, transparent 1px, transparent 4px)';

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="en" className={fontVariableClasses} suppressHydrationWarning>
      <body
        className="bg-void text-white antialiased min-h-screen relative overflow-x-hidden font-inter"
        suppressHydrationWarning
      >
        <SkipToContent />
        <div
          aria-hidden="true"
          className="fixed inset-0 pointer-events-none"
          style={{ opacity: 0.03, background: SCAN_LINES }}
        />
        <WebVitalsReporter />
        <Providers>
          <DesktopShell>
            <div id="main-content" tabIndex={-1} className="relative z-10">
              {children}
            </div>
          </DesktopShell>
        </Providers>
      </body>
    </html>
  );
}
