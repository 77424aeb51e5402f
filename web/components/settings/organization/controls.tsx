'use client';

import type { ReactNode } from 'react';
import { Trash2 } from 'lucide-react';

// The small pieces the organization, members and invitations cards share.

export const DOMAIN_PLACEHOLDER = 'example.com';

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function DomainInput({ value, onChange, disabled }: { value: string; onChange: (value: string) => void; disabled: boolean }) {
  return (
    <div className="flex items-stretch">
      <span className="px-3 flex items-center border border-r-0 border-white/[0.12] text-white/40 font-mono text-sm">@</span>
      <input
        id="org-domain"
        className="input flex-1"
        placeholder={DOMAIN_PLACEHOLDER}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  );
}

export function FailureNotice({ testId, children }: { testId: string; children: ReactNode }) {
  return (
    <p role="alert" data-testid={testId} className="text-xs font-mono text-crimson-400 border border-crimson-500/20 bg-crimson-500/[0.06] p-3">
      {children}
    </p>
  );
}

export function DeleteIconButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" aria-label={label} className="p-1.5 text-white/40 hover:text-crimson-400" onClick={onClick}>
      <Trash2 size={14} aria-hidden="true" />
    </button>
  );
}

/** A form's submit button, which names the write while it runs, and its Cancel button. */
export function FormActions({ busy, label, busyLabel, onCancel }: { busy: boolean; label: string; busyLabel: string; onCancel: () => void }) {
  return (
    <div className="flex gap-2">
      <button type="submit" className="btn btn-primary px-4 py-2 text-sm" disabled={busy}>
        {busy ? busyLabel : label}
      </button>
      <button type="button" className="btn btn-secondary px-4 py-2 text-sm" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}
