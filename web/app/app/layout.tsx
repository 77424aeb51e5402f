import type { ReactNode } from 'react';
import { WorkspaceLayout } from '@/components/workspace/WorkspaceLayout';

export default function AppLayout({ children }: { children: ReactNode }) {
  return <WorkspaceLayout>{children}</WorkspaceLayout>;
}
