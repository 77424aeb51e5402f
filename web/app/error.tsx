'use client';

import { RootErrorPage, type ErrorPageProps } from '@/components/frame/RootErrorPage';

export default function Error(props: ErrorPageProps) {
  return <RootErrorPage {...props} />;
}
