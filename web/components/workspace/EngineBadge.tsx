'use client';

import { useEffect, useState } from 'react';
import { Cpu, Monitor } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { isDesktopShell } from '@/lib/desktop';
import { NativeBridge, type GpuInfo } from '@/lib/native-bridge';

export function engineLabel(info: GpuInfo | null): string {
  return info?.available ? `Native · ${info.adapter} · ${info.backend}` : 'Native · CPU';
}

export function EngineBadge() {
  const [shown, setShown] = useState(false);
  const [info, setInfo] = useState<GpuInfo | null>(null);

  useEffect(() => {
    if (isDesktopShell()) setShown(true);
  }, []);

  // Asked only once "Native · CPU" is on the page: an answer that came before that render would
  // be batched with it, and the badge would never read the CPU first.
  useEffect(() => {
    if (!shown) return;
    let active = true;
    NativeBridge.getGpuInfo().then(
      (answer) => {
        if (active) setInfo(answer);
      },
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, [shown]);

  if (!shown) return null;
  const Icon = info?.available ? Monitor : Cpu;
  const label = engineLabel(info);
  return (
    <Badge variant="success" className="gap-1.5 max-w-[260px] shrink-0" data-testid="engine-badge" title={label}>
      <Icon className="w-3 h-3 shrink-0" aria-hidden="true" data-icon={info?.available ? 'monitor' : 'cpu'} />
      <span className="truncate">{label}</span>
    </Badge>
  );
}
