import { Download, Monitor } from 'lucide-react';
import { Badge } from '@/components/ui/badge';

/** A desktop installer in the public "distribution" bucket of the hosted project. */
export function downloadUrl(serviceUrl: string, file: string): string {
  return `${serviceUrl.replace(/\/+$/, '')}/storage/v1/object/public/distribution/${file}`;
}

export function DownloadCard({ platform, line, href }: { platform: string; line: string; href: string }) {
  return (
    <a
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      className="card flex flex-col gap-3 hover:border-accent/40 transition-colors"
      data-testid="download-card"
    >
      <div className="flex items-center justify-between">
        <Monitor size={20} className="text-accent" aria-hidden="true" />
        <Badge variant="muted">v0.1.0</Badge>
      </div>
      <div>
        <p className="text-white font-semibold">{platform}</p>
        <p className="text-xs text-white/50">{line}</p>
      </div>
      <span className="flex items-center justify-center gap-2 rounded-lg bg-white/[0.06] py-2 text-sm text-white">
        <Download size={14} aria-hidden="true" />
        Download
      </span>
    </a>
  );
}
