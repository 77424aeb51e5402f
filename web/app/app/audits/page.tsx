'use client';

import { useEffect, useState } from 'react';
import Link from 'next/link';
import { FileCheck } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { Card } from '@/components/ui/card';
import { Spinner } from '@/components/ui/spinner';
import { consoleButtonClasses } from '@/components/ui/button-classes';
import { useAuth } from '@/lib/auth';
import {
  AUDIT_PAGE_SIZE,
  clampPage,
  confidenceText,
  showingText,
  totalPages,
  useAuditSessions,
} from '@/lib/audit-sessions';
import { cn } from '@/lib/utils';

function PagingRow({
  page,
  pages,
  onPage,
  showing,
}: {
  page: number;
  pages: number;
  onPage: (update: (current: number) => number) => void;
  showing?: string;
}) {
  return (
    <div className="mt-4 flex items-center justify-between">
      <span className="text-xs text-white/50" data-testid="showing">
        {showing}
      </span>
      <div className="flex gap-2">
        <Button variant="secondary" size="sm" disabled={page <= 1} onClick={() => onPage((current) => Math.max(1, current - 1))}>
          Previous
        </Button>
        <Button
          variant="secondary"
          size="sm"
          disabled={page >= pages}
          onClick={() => onPage((current) => Math.min(pages, current + 1))}
        >
          Next
        </Button>
      </div>
    </div>
  );
}

function AuditHistory({ userId, authLoading }: { userId: string | null; authLoading: boolean }) {
  const [page, setPage] = useState(1);
  const { sessions, totalCount, isLoading, isError } = useAuditSessions(userId, page, AUDIT_PAGE_SIZE);
  // A failed page knows no count; its paging follows the last count a page answered.
  const [answeredCount, setAnsweredCount] = useState(0);
  useEffect(() => {
    if (userId && !isLoading && !isError) setAnsweredCount(totalCount);
  }, [userId, isLoading, isError, totalCount]);
  const pages = totalPages(isError ? answeredCount : totalCount);

  // A page beyond the last one (the rows went while it was open) has no way back otherwise.
  useEffect(() => {
    // A failed page knows no count: it stays where it is, for the retry.
    if (userId && !isLoading && !isError && page > Math.max(1, pages)) setPage(clampPage(page, totalCount));
  }, [userId, isLoading, isError, totalCount, page, pages]);

  return (
    <div className="p-8">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold text-white">Audit History</h1>
          <p className="mt-1 text-sm text-white/50">View and export certificates from past reconciliation sessions.</p>
        </div>
        {sessions.length > 0 && (
          <Link href="/app/data-rooms" className={consoleButtonClasses('primary', 'sm')}>
            <FileCheck className="w-3.5 h-3.5" aria-hidden="true" />
            New Audit
          </Link>
        )}
      </div>

      <div className="mt-8">
        {/* A failed page being retried keeps its card and controls rather than the spinner. */}
        {(isLoading && !isError) || (userId === null && authLoading) ? (
          <>
            <div className="py-16 flex justify-center">
              <Spinner className="w-6 h-6 text-accent" />
            </div>
            {/* A later page slow to come, or failing through its retries, keeps a way back. */}
            {page > 1 && <PagingRow page={page} pages={totalPages(answeredCount)} onPage={setPage} />}
          </>
        ) : sessions.length === 0 ? (
          <>
            <Card className="flex flex-col items-center text-center py-12">
              <FileCheck className="w-12 h-12 text-white/20" aria-hidden="true" />
              <h2 className="mt-4 text-lg font-semibold text-white">No Audits Found</h2>
              <p className="mt-2 max-w-md text-sm text-white/50">
                You haven&apos;t run any reconciliation audits yet. Connect a data room to get started.
              </p>
              <Link href="/app/data-rooms" className={cn(consoleButtonClasses('primary', 'lg'), 'mt-6')}>
                Start New Audit
              </Link>
            </Card>
            {/* Without its page controls a failed later page would hold the user until a retry succeeds. */}
            {isError && page > 1 && <PagingRow page={page} pages={pages} onPage={setPage} />}
          </>
        ) : (
          <>
            <table className="data-table w-full" data-testid="audit-table">
              <thead>
                <tr>
                  <th>Audit Name</th>
                  <th>Status</th>
                  <th>Confidence</th>
                  <th>Date</th>
                  <th className="text-right">Actions</th>
                </tr>
              </thead>
              <tbody>
                {sessions.map((session) => (
                  <tr key={session.id}>
                    <td>
                      <div className="text-white">{session.name || 'Untitled Audit'}</div>
                      <div className="text-[10px] font-mono text-white/30">{`${session.id.slice(0, 8)}...`}</div>
                    </td>
                    <td>
                      <span
                        className={cn(
                          'px-2 py-0.5 rounded-full text-[10px]',
                          session.status === 'completed' ? 'bg-signal-500/10 text-signal-400' : 'bg-white/[0.06] text-white/50',
                        )}
                      >
                        {session.status}
                      </span>
                    </td>
                    <td>{confidenceText(session.confidence)}</td>
                    <td>{new Date(session.created_at).toLocaleDateString()}</td>
                    <td className="text-right">
                      <Button variant="ghost" size="sm" type="button">
                        View Report
                      </Button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            <PagingRow page={page} pages={pages} onPage={setPage} showing={showingText(page, totalCount)} />
          </>
        )}
      </div>
    </div>
  );
}

export default function AuditsPage() {
  const { user, isLoading } = useAuth();
  const userId = isLoading ? null : (user?.id ?? null);
  // A new user gets a new history: no page number or shown rows carry over.
  return <AuditHistory key={userId ?? 'none'} userId={userId} authLoading={isLoading} />;
}
