import type { Metadata } from 'next';
import { siteUrl } from './config';

// A page that sets its own Open Graph or social-card fields replaces the whole object, so pages
// spread these defaults and change only what they must.
const SOCIAL_TITLE = 'MORV | Automated Data Room Reconciliation';

export const DEFAULT_OPEN_GRAPH: NonNullable<Metadata['openGraph']> = {
  title: SOCIAL_TITLE,
  description:
    'Stop eyeballing thousands of PDF pages. MORV extracts, matches, and flags discrepancies with 100% deterministic accuracy — in minutes, not late nights.',
  url: siteUrl('/'),
  siteName: 'MORV',
  locale: 'en_US',
  type: 'website',
  images: [
    {
      url: siteUrl('/og-image.png'),
      width: 1200,
      height: 630,
      alt: 'MORV — The Veracity Engine for Data Room Reconciliation',
    },
  ],
};

export const DEFAULT_TWITTER: NonNullable<Metadata['twitter']> = {
  card: 'summary_large_image',
  title: SOCIAL_TITLE,
  description: 'Deterministic 5-pass matching reconciles PDFs, CSVs, and ledgers in minutes. Audit-ready.',
  images: [siteUrl('/og-image.png')],
};
