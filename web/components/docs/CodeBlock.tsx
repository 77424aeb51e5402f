'use client';

import { useState } from 'react';
import { Check, Copy } from 'lucide-react';
import { cn } from '@/lib/utils';

export interface CodeBlockProps {
  children: string;
  language?: string;
  filename?: string;
  showLineNumbers?: boolean;
  className?: string;
}

export function codeBlockLabel(language: string, filename?: string): string {
  if (filename) return filename;
  return language === 'text' ? '' : language.toUpperCase();
}

export function CodeBlock({ children, language = 'text', filename, showLineNumbers = false, className }: CodeBlockProps) {
  const [copied, setCopied] = useState(false);
  const code = children.trim();
  const label = codeBlockLabel(language, filename);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code);
    } catch {
      return;
    }
    setCopied(true);
    setTimeout(() => setCopied(false), 2000);
  };

  return (
    <div className={cn('rounded-xl overflow-hidden border border-white/[0.08] bg-[#080808] my-4', className)}>
      <div className="flex items-center gap-3 px-4 py-2 border-b border-white/[0.06]">
        <div className="flex gap-1.5" aria-hidden="true">
          <span className="w-2.5 h-2.5 rounded-full bg-[#ff5f57]/60" />
          <span className="w-2.5 h-2.5 rounded-full bg-[#febc2e]/60" />
          <span className="w-2.5 h-2.5 rounded-full bg-[#28c840]/60" />
        </div>
        {label && <span className="text-xs font-mono text-white/40" data-testid="code-label">{label}</span>}
        <button
          type="button"
          onClick={copy}
          className={cn('ml-auto flex items-center gap-1.5 text-xs font-mono transition-colors', copied ? 'text-signal-400' : 'text-white/40 hover:text-white')}
        >
          {copied ? <Check size={12} aria-hidden="true" /> : <Copy size={12} aria-hidden="true" />}
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
      <pre className="p-4 overflow-x-auto text-[13px] font-mono leading-relaxed text-white/80">
        <code>
          {showLineNumbers
            ? code.split('\n').map((line, index) => (
                <span key={index} className="block">
                  <span className="inline-block w-8 pr-3 text-right text-white/20 select-none">{index + 1}</span>
                  {line}
                </span>
              ))
            : code}
        </code>
      </pre>
    </div>
  );
}
