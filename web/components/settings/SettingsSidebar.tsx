'use client';

import Link from 'next/link';
import { usePathname } from 'next/navigation';
import { Activity, AlertTriangle, Building2, Database, Key, Shield, User, type LucideIcon } from 'lucide-react';
import { cn } from '@/lib/utils';
import { isCurrentEntry } from '@/lib/settings-rules';

export interface SettingsEntry {
  href: string;
  label: string;
  icon: LucideIcon;
  variant?: 'danger';
}

export const SETTINGS_ENTRIES: readonly SettingsEntry[] = [
  { href: '/app/settings/profile', label: 'Identity', icon: User },
  { href: '/app/settings/security', label: 'Security', icon: Shield },
  { href: '/app/settings/access', label: 'Access', icon: Key },
  { href: '/app/settings/data', label: 'Data Protocol', icon: Database },
  { href: '/app/settings/performance', label: 'Diagnostics', icon: Activity },
  { href: '/app/settings/organization', label: 'Organization', icon: Building2 },
  { href: '/app/settings/danger', label: 'Danger Zone', icon: AlertTriangle, variant: 'danger' },
];

function entryClasses(active: boolean, danger: boolean): string {
  if (danger) {
    return active
      ? 'text-crimson-500 bg-crimson-500/[0.06] border-l-crimson-500'
      : 'text-crimson-500/50 hover:text-crimson-500 border-l-transparent';
  }
  return active
    ? 'text-accent bg-accent/[0.06] border-l-accent'
    : 'text-white/40 hover:text-white/80 border-l-transparent';
}

export function SettingsSidebar({ className }: { className?: string }) {
  const pathname = usePathname();
  return (
    <nav aria-label="Settings" className={cn('border border-white/[0.12] divide-y divide-white/[0.06]', className)}>
      {SETTINGS_ENTRIES.map((entry) => {
        const active = isCurrentEntry(pathname, entry.href);
        const Icon = entry.icon;
        return (
          <Link
            key={entry.href}
            href={entry.href}
            aria-current={active ? 'page' : undefined}
            data-active={active ? 'true' : undefined}
            className={cn(
              'flex items-center gap-2.5 px-3 py-2.5 border-l-2 text-[11px] font-mono uppercase tracking-widest transition-colors',
              entryClasses(active, entry.variant === 'danger'),
            )}
          >
            <Icon size={14} aria-hidden="true" />
            {entry.label}
          </Link>
        );
      })}
    </nav>
  );
}
