'use client';

import { GlobalErrorPage } from '@/components/frame/GlobalErrorPage';
import type { ErrorPageProps } from '@/components/frame/RootErrorPage';

export default function GlobalError(props: ErrorPageProps) {
  return <GlobalErrorPage {...props} />;
}
