import type { ReactNode } from 'react';
import { Navbar } from '@/components/Navbar';
import { DocsSidebar } from '@/components/docs/DocsSidebar';

export default function DocsLayout({ children }: { children: ReactNode }) {
  return (
    <>
      <Navbar variant="docs" />
      <div className="min-h-available pt-20 pb-16 px-6">
        <div className="max-w-7xl mx-auto flex gap-8">
          <DocsSidebar />
          <main className="flex-1 min-w-0">{children}</main>
        </div>
      </div>
    </>
  );
}
