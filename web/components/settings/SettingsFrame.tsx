import type { ReactNode } from 'react';
import { ShieldCheck } from 'lucide-react';
import { SettingsSidebar } from './SettingsSidebar';

export function SettingsFrame({ children }: { children: ReactNode }) {
  return (
    <div className="max-w-[1200px] mx-auto w-full">
      <div className="flex items-start gap-3 mb-8">
        <ShieldCheck className="w-6 h-6 text-accent mt-0.5" aria-hidden="true" />
        <div>
          <h1 className="text-xl font-semibold text-white">Protocol Configuration</h1>
          <p className="text-xs font-mono text-white/40 mt-1">System identity, security, and operational parameters</p>
        </div>
      </div>
      <div className="flex flex-col md:flex-row gap-8">
        <SettingsSidebar className="hidden md:block w-[13rem] flex-shrink-0 self-start" />
        <div className="flex-1 min-w-0 space-y-6">{children}</div>
      </div>
    </div>
  );
}
