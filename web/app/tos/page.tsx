import type { Metadata } from 'next';
import Link from 'next/link';
import { Fragment, type ReactNode } from 'react';
import { AlertTriangle, CheckCircle2, Eye, FileText, Lock, Scale, Shield, XCircle, type LucideIcon } from 'lucide-react';
import { Navbar } from '@/components/Navbar';
import { config } from '@/lib/config';
import { ARTICLES, COMPLIANCE, DATA_HANDLING, IS, IS_NOT, NOTICE, RESPONSIBILITIES } from './terms-content';

export const metadata: Metadata = {
  title: { absolute: 'Terms of Service — MORV' },
  description:
    'MORV Terms of Service. MORV is a software tool for financial reconciliation. It does not provide audit opinions, legal advice, or regulatory certification. All outputs require review by a qualified professional.',
};

const COMPANY = 'MORV Technologies Ltd., London, United Kingdom';

const ICONS: Record<string, LucideIcon> = { lock: Lock, eye: Eye, shield: Shield, document: FileText };

const TAG_COLOURS: Record<string, string> = {
  amber: 'text-amber-400 bg-amber-500/10 border-amber-500/20',
  blue: 'text-sky-400 bg-sky-500/10 border-sky-500/20',
  indigo: 'text-indigo-400 bg-indigo-500/10 border-indigo-500/20',
  green: 'text-signal-400 bg-signal-500/10 border-signal-500/20',
  purple: 'text-terminal-400 bg-terminal-500/10 border-terminal-500/20',
  red: 'text-crimson-400 bg-crimson-500/10 border-crimson-500/20',
  teal: 'text-teal-400 bg-teal-500/10 border-teal-500/20',
};

function MailLink() {
  return (
    <a href={`mailto:${config.legalContactEmail}`} className="text-accent hover:underline">
      {config.legalContactEmail}
    </a>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mb-14">
      <h2 className="text-2xl font-semibold text-white mb-5">{title}</h2>
      {children}
    </section>
  );
}

function Bullets({ items }: { items: readonly string[] }) {
  return (
    <ul className="space-y-1.5">
      {items.map((item) => (
        <li key={item} className="flex gap-2 text-sm text-white/60">
          <span aria-hidden="true">·</span>
          {item}
        </li>
      ))}
    </ul>
  );
}

export default function TermsPage() {
  return (
    <>
      <Navbar variant="landing" />
      <main className="pt-28 pb-20 px-6">
        <div className="max-w-[56rem] mx-auto">
          <header className="mb-10">
            <span className="inline-flex items-center gap-1.5 px-2.5 py-1 rounded-full text-xs text-amber-400 bg-amber-500/10 border border-amber-500/20 mb-4">
              <Scale size={12} aria-hidden="true" />
              Legal
            </span>
            <h1 className="text-4xl font-bold text-white mb-3">Terms of Service</h1>
            <p className="font-mono text-xs text-white/40">
              Effective Date: January 28, 2026 · Last Updated: February 19, 2026
            </p>
          </header>

          <div className="rounded-xl p-6 border border-amber-500/30 bg-amber-500/[0.06] mb-14">
            <h2 className="flex items-center gap-2 text-lg font-semibold text-amber-400 mb-3">
              <AlertTriangle size={18} aria-hidden="true" />
              Read This First
            </h2>
            <div className="space-y-3 text-sm text-white/70">
              {NOTICE.map(([lead, rest]) => (
                <p key={lead}>
                  <strong className="text-white">{lead}</strong> {rest}
                </p>
              ))}
            </div>
          </div>

          <Section title="What MORV Is — and Is Not">
            <div className="grid sm:grid-cols-2 gap-4">
              <div className="rounded-xl p-5 border border-signal-500/20 bg-signal-500/[0.04]">
                <h3 className="flex items-center gap-2 text-signal-400 font-semibold mb-3">
                  <CheckCircle2 size={16} aria-hidden="true" />
                  MORV Is
                </h3>
                <Bullets items={IS} />
              </div>
              <div className="rounded-xl p-5 border border-crimson-500/20 bg-crimson-500/[0.04]">
                <h3 className="flex items-center gap-2 text-crimson-400 font-semibold mb-3">
                  <XCircle size={16} aria-hidden="true" />
                  MORV Is NOT
                </h3>
                <Bullets items={IS_NOT} />
              </div>
            </div>
          </Section>

          <Section title="Your Responsibility as the User">
            <p className="text-white/60 mb-5">MORV is a tool; the judgement stays with you. In particular:</p>
            <div className="space-y-3">
              {RESPONSIBILITIES.map(([heading, text]) => (
                <div key={heading} className="rounded-xl p-5 border border-white/[0.08] bg-white/[0.02]">
                  <h3 className="text-white font-semibold mb-1">{heading}</h3>
                  <p className="text-sm text-white/60">{text}</p>
                </div>
              ))}
            </div>
          </Section>

          <Section title="Compliance Frameworks — Context and Scope">
            <p className="text-white/60 mb-5">
              MORV can support work under the frameworks below; it does not by itself make anyone compliant with them.
            </p>
            <div className="space-y-4">
              {COMPLIANCE.map((framework) => (
                <div key={framework.tag} className="rounded-xl p-5 border border-white/[0.08] bg-white/[0.02]">
                  <div className="flex flex-wrap items-center gap-3 mb-3">
                    <span className={`px-2 py-0.5 rounded border text-xs font-mono ${TAG_COLOURS[framework.colour]}`}>
                      {framework.tag}
                    </span>
                    <span className="text-white font-semibold">{framework.name}</span>
                  </div>
                  <Bullets items={framework.items} />
                </div>
              ))}
            </div>
          </Section>

          <Section title="Data Handling & Privacy">
            <div className="space-y-4">
              {DATA_HANDLING.map(({ icon, heading, text }) => {
                const Icon = ICONS[icon];
                return (
                  <div key={heading} className="flex gap-4">
                    <span className="w-10 h-10 flex-shrink-0 rounded-lg bg-accent/10 flex items-center justify-center">
                      <Icon size={18} className="text-accent" aria-hidden="true" />
                    </span>
                    <div>
                      <h3 className="text-white font-semibold mb-1">{heading}</h3>
                      <p className="text-sm text-white/60">{text}</p>
                    </div>
                  </div>
                );
              })}
            </div>
          </Section>

          <Section title="Full Terms of Service">
            <div className="space-y-10">
              {ARTICLES.map((article) => (
                <article key={article.heading}>
                  <h3 className="text-lg font-semibold text-white mb-3">{article.heading}</h3>
                  <div className="space-y-3 text-sm text-white/60 leading-relaxed">
                    {article.paragraphs.map((paragraph) => (
                      <p key={paragraph}>{paragraph}</p>
                    ))}
                    {article.definitions && (
                      <dl className="space-y-2">
                        {article.definitions.map(([term, meaning], index) => (
                          <div key={term}>
                            <dt className="inline text-white font-semibold">
                              1.{index + 1} &ldquo;{term}&rdquo;
                            </dt>{' '}
                            <dd className="inline">{meaning}</dd>
                          </div>
                        ))}
                      </dl>
                    )}
                    {article.list && <Bullets items={article.list} />}
                    {article.contact && (
                      <p>
                        Legal questions: <MailLink />
                      </p>
                    )}
                  </div>
                </article>
              ))}
            </div>
          </Section>

          <div className="rounded-xl p-8 border border-white/[0.08] bg-white/[0.02] text-center space-y-4" data-testid="terms-closing">
            <p className="text-white">
              By using MORV, you acknowledge that you have read, understood, and agree to these Terms.
            </p>
            <p className="font-mono text-xs text-white/40">
              {COMPANY} · <MailLink />
            </p>
            <p className="flex justify-center gap-3 text-xs font-mono uppercase tracking-wider">
              {[
                ['Docs', '/docs'],
                ['Security', '/docs/security'],
                ['Dashboard', '/app/dashboard'],
              ].map(([label, href], index) => (
                <Fragment key={href}>
                  {index > 0 && <span className="text-white/20">|</span>}
                  <Link href={href} className="text-white/60 hover:text-white">
                    {label}
                  </Link>
                </Fragment>
              ))}
            </p>
          </div>
        </div>
      </main>
    </>
  );
}
