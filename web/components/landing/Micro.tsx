import { Check, CheckCircle2 } from 'lucide-react';
import { cn } from '@/lib/utils';

const chip = 'px-2 py-1 rounded-md border text-[11px] font-mono';

export function MicroUpload({ className }: { className?: string }) {
  return (
    <div className={cn('space-y-2', className)}>
      <div className="flex items-center justify-between rounded-lg border border-white/[0.08] bg-white/[0.02] px-3 py-2">
        <div>
          <div className="text-xs text-white/80">Box — Q4 Data Room</div>
          <div className="text-[10px] text-white/40">14 files • Connected</div>
        </div>
        <Check className="w-4 h-4 text-signal-400" aria-hidden="true" />
      </div>
      <div className="flex flex-wrap gap-1.5">
        <span className={cn(chip, 'text-accent border-accent/30 bg-accent/10')}>3 PDFs</span>
        <span className={cn(chip, 'text-signal-400 border-signal-500/30 bg-signal-500/10')}>2 CSVs</span>
        <span className={cn(chip, 'text-white/40 border-white/10')}>127 rows</span>
      </div>
    </div>
  );
}

export function MicroPassPipeline({ className }: { className?: string }) {
  const chips = ['1. Anchor', '2. Fuzzy', '2.5 Semantic', '3. Float', '4. Redline'];
  return (
    <div className={cn('space-y-3', className)}>
      <div className="flex flex-wrap gap-1.5">
        {chips.map((label, index) => (
          <span
            key={label}
            className={cn(chip, index === 0 ? 'text-accent border-accent/40 bg-accent/10' : 'text-white/50 border-white/10')}
          >
            {label}
          </span>
        ))}
      </div>
      <div className="flex items-center gap-2 text-[11px] font-mono text-white/60">
        <span className="w-1.5 h-1.5 rounded-full bg-signal-500 animate-pulse" aria-hidden="true" />
        Pass 1 complete: 9,140 exact matches
      </div>
    </div>
  );
}

export function MicroDiscrepancy({ className }: { className?: string }) {
  return (
    <div className={cn('rounded-lg border border-crimson-500/30 bg-crimson-500/[0.06] p-3 space-y-1.5 font-mono', className)}>
      <div className="flex items-center justify-between">
        <span className="text-[10px] uppercase tracking-wider text-crimson-400">Missing Entry</span>
        <span className="text-[10px] text-white/40">ID: DSC-047</span>
      </div>
      <div className="text-sm text-white">$1,850.00</div>
      <div className="text-[11px] text-white/60">Consulting Fee - XYZ Partners LLC</div>
      <div className="text-[10px] text-crimson-400/80">⚠ Found in PDF row 47, no match in Ledger</div>
    </div>
  );
}

export function MicroCertificate({ className }: { className?: string }) {
  return (
    <div className={cn('flex items-center gap-3 rounded-lg border border-signal-500/30 bg-signal-500/[0.06] p-3', className)}>
      <CheckCircle2 className="w-5 h-5 text-signal-400 shrink-0" aria-hidden="true" />
      <div className="font-mono">
        <div className="text-[11px] text-white/80">sha256:a7f3c9b2...</div>
        <div className="text-[10px] text-white/40">Reproducible • Verifiable</div>
      </div>
    </div>
  );
}

export function MicroSecurity({ className }: { className?: string }) {
  const chips = [
    ['🔒', 'Deterministic-first'],
    ['📍', 'Evidence-linked'],
    ['🔄', 'Reproducible'],
    ['🚫', 'No hallucinations'],
  ];
  return (
    <div className={cn('flex flex-wrap gap-1.5', className)}>
      {chips.map(([emoji, label]) => (
        <span key={label} className={cn(chip, 'text-white/60 border-white/10 bg-white/[0.02]')}>
          <span className="mr-1" aria-hidden="true">
            {emoji}
          </span>
          {label}
        </span>
      ))}
    </div>
  );
}

export function MicroExports({ className }: { className?: string }) {
  return (
    <div className={cn('flex flex-wrap gap-1.5', className)}>
      {['CSV Export', 'PDF Report', 'Issue Pack', 'Audit Log'].map((label) => (
        <span key={label} className={cn(chip, 'text-white/60 border-white/10 bg-white/[0.02]')}>
          {label}
        </span>
      ))}
    </div>
  );
}
