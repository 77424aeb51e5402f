import type { Metadata } from 'next';
import Link from 'next/link';
import {
  AlertTriangle,
  ArrowRight,
  Check,
  Cloud,
  Download,
  FileCheck,
  Hash,
  Layers,
  Shield,
  Zap,
} from 'lucide-react';
import { Navbar } from '@/components/Navbar';
import { publicButtonClasses } from '@/components/public/button-classes';
import { GlowBackground } from '@/components/landing/GlowBackground';
import { HeroPreview } from '@/components/landing/HeroPreview';
import { BentoCard, BentoGrid } from '@/components/landing/Bento';
import {
  MicroCertificate,
  MicroDiscrepancy,
  MicroExports,
  MicroPassPipeline,
  MicroSecurity,
  MicroUpload,
} from '@/components/landing/Micro';
import { config, siteUrl } from '@/lib/config';
import { jsonLdText } from '@/lib/json-ld';
import { DEFAULT_OPEN_GRAPH, DEFAULT_TWITTER } from '@/lib/site-metadata';

export const metadata: Metadata = {
  title: { absolute: 'Automated Data Room Reconciliation for Investment Banking' },
  description:
    'MORV reconciles virtual data rooms against your ledger with deterministic 5-pass matching, evidence-linked discrepancies and audit-ready certificates.',
  openGraph: {
    ...DEFAULT_OPEN_GRAPH,
    title: 'MORV — Automated Data Room Reconciliation',
    description:
      'Stop eyeballing thousands of PDF pages. MORV extracts, matches, and flags discrepancies with deterministic accuracy — in minutes, not late nights.',
  },
  twitter: { ...DEFAULT_TWITTER, title: 'MORV | Automated Data Room Reconciliation' },
};

const STRUCTURED_DATA = [
  {
    '@context': 'https://schema.org',
    '@type': 'Organization',
    name: 'MORV',
    url: siteUrl('/'),
    logo: siteUrl('/favicon.ico'),
    description: 'Privacy-first automated data room reconciliation for investment banking and deal teams.',
  },
  {
    '@context': 'https://schema.org',
    '@type': 'SoftwareApplication',
    name: 'MORV',
    url: siteUrl('/'),
    applicationCategory: 'FinanceApplication',
    operatingSystem: 'Web',
    description:
      'Automated data room reconciliation software with 5-pass deterministic matching, semantic ML, evidence-linked discrepancies, and audit-ready certificates.',
    featureList: [
      '5-pass deterministic matching algorithm',
      'Semantic ML-powered matching',
      'VDR connector (Box, Dropbox)',
      'Evidence-linked discrepancy triage',
      'SHA-256 audit certificates',
      'Multi-tab Excel export',
      'Client-side processing (no data leaves your device)',
    ],
  },
  {
    '@context': 'https://schema.org',
    '@type': 'WebSite',
    name: 'MORV',
    url: siteUrl('/'),
    description: 'Automated Data Room Reconciliation for Investment Banking',
  },
];

const CHIPS = [
  '5-pass deterministic-first matching',
  'Evidence-linked discrepancies',
  'Audit certificate with dataset hash',
  'VDR connector (Box, Dropbox)',
  '±3 business day float matching',
  'Semantic synonym matching',
];

const STEPS = [
  {
    number: '01',
    title: 'Connect',
    text: 'Link your Box or Dropbox VDR and upload your local ledger',
    detail: 'Browse and select VDR files directly — no ZIP archives or manual downloads',
  },
  {
    number: '02',
    title: 'Match',
    text: '5-pass deterministic matching algorithm',
    detail: 'Anchor (exact) → Fuzzy (85%) → Semantic (ML) → Float (±3d) → Redline',
  },
  {
    number: '03',
    title: 'Triage',
    text: 'Review flagged discrepancies with context',
    detail: 'Evidence-linked to source PDF/CSV rows with confidence scores',
  },
  {
    number: '04',
    title: 'Certify',
    text: 'Export immutable audit certificate',
    detail: 'SHA-256 hash + match breakdown + discrepancy types + full audit trail',
  },
];

const SECURITY_TILES = [
  ['No Data Training', 'Your data stays yours'],
  ['Deterministic Logic', 'Rules before ML'],
  ['Evidence Linked', 'Every decision traced'],
  ['Reproducible', 'Same inputs = same outputs'],
];

const FOOTER_LINKS = [
  { label: 'Docs', href: '/docs' },
  { label: 'Security', href: '/docs/security' },
  { label: 'API', href: '/docs/api' },
  { label: 'Terms', href: '/tos' },
];

export default function LandingPage() {
  return (
    <>
      <script type="application/ld+json" dangerouslySetInnerHTML={{ __html: jsonLdText(STRUCTURED_DATA) }} />
      <Navbar variant="landing" />
      <main>
        <GlowBackground>
          <section className="mx-auto max-w-6xl px-6 pt-36 pb-20 grid gap-12 lg:grid-cols-2 items-center">
            <div className="space-y-7">
              <div className="animate-fade-up">
                <span className="badge badge-online rounded-full">
                  <span className="w-1.5 h-1.5 rounded-full bg-signal-500 animate-pulse" aria-hidden="true" />
                  System Online
                </span>
              </div>
              <h1 className="animate-fade-up font-display text-5xl sm:text-6xl font-semibold tracking-tight leading-[1.05]">
                <span className="block text-white">Automated</span>
                <span className="block text-white">Data Room</span>
                <span className="block text-gradient-accent">Reconciliation.</span>
              </h1>
              <p className="animate-fade-up text-lg text-white/60 max-w-xl leading-relaxed">
                Stop eyeballing thousands of PDF pages. MORV extracts, matches, and flags discrepancies with 100%
                deterministic accuracy — in minutes, not late nights.
              </p>
              <div className="animate-fade-up flex flex-wrap items-center gap-3">
                <Link href="/login?mode=signup" className={publicButtonClasses('primary', 'lg')}>
                  Start Reconciling
                  <ArrowRight className="w-4 h-4" aria-hidden="true" />
                </Link>
                <a href="#process" className={publicButtonClasses('secondary', 'lg')}>
                  See How it Works
                </a>
              </div>
              <p className="animate-fade-up text-xs font-mono text-white/40">Designed for Deal Teams. No hallucinations.</p>
            </div>
            <HeroPreview className="animate-fade-up" />
          </section>
        </GlowBackground>

        <section className="border-y border-white/[0.06] bg-white/[0.01]">
          <div className="mx-auto max-w-6xl px-6 py-10">
            <h2 className="text-center text-xs font-mono uppercase tracking-[0.2em] text-white/40 mb-6">
              Engineered for deal teams
            </h2>
            <div className="flex flex-wrap justify-center gap-2">
              {CHIPS.map((chip) => (
                <span
                  key={chip}
                  className="inline-flex items-center gap-1.5 px-3 py-1.5 rounded-full border border-white/[0.08] bg-white/[0.02] text-xs text-white/70"
                >
                  <Zap className="w-3 h-3 text-accent" aria-hidden="true" />
                  {chip}
                </span>
              ))}
            </div>
          </div>
        </section>

        <section className="mx-auto max-w-6xl px-6 py-24 grid gap-8 md:grid-cols-2">
          <div className="rounded-xl border border-white/[0.08] bg-white/[0.02] p-8 space-y-5">
            <span className="text-xs font-mono uppercase tracking-wider text-crimson-400">The Problem</span>
            <h2 className="font-display text-3xl text-white">Missing millions in manual reconciliation.</h2>
            <p className="text-white/60 leading-relaxed">
              Deal teams still reconcile data rooms by hand: thousands of PDFs, spreadsheets and ledger exports,
              checked line by line late into the night. One missed entry can cost a deal.
            </p>
            <div className="rounded-lg border border-crimson-500/30 bg-crimson-500/[0.06] p-4">
              <div className="text-[10px] font-mono uppercase tracking-wider text-crimson-400 mb-2">Before</div>
              <div className="flex flex-wrap gap-2 text-sm text-white/70">
                <span>PDF Chaos</span>
                <span className="text-white/20">/</span>
                <span>Excel Mess</span>
                <span className="text-white/20">/</span>
                <span>Manual Match</span>
              </div>
            </div>
          </div>
          <div className="rounded-xl border border-accent/20 bg-accent/[0.03] p-8 space-y-5">
            <span className="text-xs font-mono uppercase tracking-wider text-accent">The Solution</span>
            <h2 className="font-display text-3xl text-white">The Veracity Engine.</h2>
            <p className="text-white/60 leading-relaxed">
              MORV automates the entire process. Connect your VDR, upload your ledger, and watch discrepancies surface
              in real time — then export an audit-ready certificate in minutes. Every decision is evidence-linked and
              reproducible.
            </p>
            <div className="rounded-lg border border-signal-500/30 bg-signal-500/[0.06] p-4">
              <div className="text-[10px] font-mono uppercase tracking-wider text-signal-400 mb-2">After</div>
              <div className="flex flex-wrap gap-4 text-sm text-white/80">
                <span className="inline-flex items-center gap-1.5">
                  <Check className="w-4 h-4 text-signal-400" aria-hidden="true" />
                  12,440 Matched
                </span>
                <span className="inline-flex items-center gap-1.5">
                  <span className="text-amber-400 font-bold" aria-hidden="true">
                    !
                  </span>
                  73 Flagged
                </span>
                <span className="inline-flex items-center gap-1.5">
                  <Check className="w-4 h-4 text-accent" aria-hidden="true" />
                  Certificate
                </span>
              </div>
            </div>
          </div>
        </section>

        <section id="process" className="mx-auto max-w-6xl px-6 py-24 scroll-mt-24">
          <div className="text-center mb-12 space-y-3">
            <span className="text-xs font-mono uppercase tracking-[0.2em] text-accent">Process</span>
            <h2 className="font-display text-4xl text-white">How it works</h2>
            <p className="text-white/50">Four steps from data room to audit certificate.</p>
          </div>
          <div className="grid gap-4 sm:grid-cols-2 lg:grid-cols-4">
            {STEPS.map((step) => (
              <div
                key={step.number}
                className="group rounded-xl border border-white/[0.08] bg-white/[0.02] p-6 transition-colors hover:border-accent/30"
              >
                <div className="w-10 h-10 rounded-lg border border-accent/20 bg-accent/10 text-accent font-mono text-sm flex items-center justify-center mb-4">
                  {step.number}
                </div>
                <h3 className="font-mono font-semibold text-white mb-2">{step.title}</h3>
                <p className="text-sm text-white/50">{step.text}</p>
                <p className="hidden group-hover:block mt-3 text-xs font-mono text-accent/80">{step.detail}</p>
              </div>
            ))}
          </div>
        </section>

        <section id="features" className="mx-auto max-w-6xl px-6 py-24 scroll-mt-24">
          <div className="text-center mb-12 space-y-3">
            <span className="text-xs font-mono uppercase tracking-[0.2em] text-accent">Capabilities</span>
            <h2 className="font-display text-4xl text-white">Everything you need to reconcile.</h2>
            <p className="text-white/50">
              From data ingestion to audit certificate — built for accuracy, speed, and compliance.
            </p>
          </div>
          <BentoGrid className="grid-cols-1 md:grid-cols-2 lg:grid-cols-6">
            <BentoCard
              className="lg:col-span-2"
              title="VDR Connect"
              icon={<Cloud className="w-5 h-5" aria-hidden="true" />}
              description="Connect Box or Dropbox directly. Browse and select VDR files for audit — no ZIP archives or manual downloads."
            >
              <MicroUpload />
            </BentoCard>
            <BentoCard
              className="md:col-span-2 lg:col-span-4"
              variant="featured"
              title="5-Pass Deterministic Matching"
              icon={<Layers className="w-5 h-5" aria-hidden="true" />}
              description="Anchor (exact) → Fuzzy (85%) → Semantic (ML embeddings) → Float (±3 days) → Redline (flag). Rules first, AI second — zero hallucinations."
            >
              <MicroPassPipeline />
            </BentoCard>
            <BentoCard
              className="lg:col-span-3"
              title="Evidence-Linked Triage"
              icon={<AlertTriangle className="w-5 h-5" aria-hidden="true" />}
              description="Don't just see the error — see the proof. Every flag links directly to the source PDF page and Ledger row."
            >
              <MicroDiscrepancy />
            </BentoCard>
            <BentoCard
              className="lg:col-span-3"
              title="Audit-Ready Export"
              icon={<FileCheck className="w-5 h-5" aria-hidden="true" />}
              description="Generate a SHA-256 hashed certificate of your entire reconciliation. Defensible, reproducible, and compliant."
            >
              <MicroCertificate />
            </BentoCard>
            <BentoCard
              className="lg:col-span-3"
              title="Security & Privacy"
              icon={<Shield className="w-5 h-5" aria-hidden="true" />}
              description="No model training on your data. Deterministic logic ensures auditability."
            >
              <MicroSecurity />
            </BentoCard>
            <BentoCard
              className="lg:col-span-3"
              title="Full Audit Trail"
              icon={<Download className="w-5 h-5" aria-hidden="true" />}
              description="CSV export, PDF reports, issue pack, and complete logs for compliance."
            >
              <MicroExports />
            </BentoCard>
          </BentoGrid>
        </section>

        <section id="security" className="mx-auto max-w-6xl px-6 py-24 scroll-mt-24 text-center">
          <span className="badge badge-success rounded-full mb-6">
            <Shield className="w-3 h-3" aria-hidden="true" />
            Bank-Grade Security
          </span>
          <h2 className="font-display text-4xl text-white mb-4">Deterministic-First. No Hallucinations.</h2>
          <p className="text-white/50 max-w-2xl mx-auto mb-10">
            Every match decision is evidence-linked and reproducible. ML enhances accuracy but never fabricates.
          </p>
          <div className="grid gap-4 sm:grid-cols-2 lg:grid-cols-4 mb-10">
            {SECURITY_TILES.map(([title, text]) => (
              <div key={title} className="rounded-xl border border-white/[0.08] bg-white/[0.02] p-5">
                <div className="font-mono font-semibold text-white text-sm mb-1">{title}</div>
                <div className="text-xs text-white/50">{text}</div>
              </div>
            ))}
          </div>
          <Link href="/docs/security" className={publicButtonClasses('ghost', 'md')}>
            Read Security Overview
            <ArrowRight className="w-4 h-4" aria-hidden="true" />
          </Link>
        </section>
      </main>

      <footer className="border-t border-white/[0.06]">
        <div className="mx-auto max-w-6xl px-6 py-8 flex flex-col md:flex-row items-center justify-between gap-4 text-xs font-mono text-white/40">
          <div className="flex items-center gap-2">
            <Hash className="w-4 h-4 text-accent" aria-hidden="true" />
            <span className="text-white/70">MORV</span>
            <span>|</span>
            <span>Privacy-first. Zero-knowledge by design.</span>
          </div>
          <nav aria-label="Footer" className="flex items-center gap-2">
            {FOOTER_LINKS.map((link) => (
              <span key={link.label} className="flex items-center gap-2">
                <Link href={link.href} className="hover:text-white">
                  {link.label}
                </Link>
                <span>|</span>
              </span>
            ))}
            <a href={`mailto:${config.supportEmail}`} className="hover:text-white">
              Contact
            </a>
          </nav>
        </div>
      </footer>
    </>
  );
}
