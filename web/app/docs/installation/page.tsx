import type { Metadata } from 'next';
import Link from 'next/link';
import { DocsPage } from '@/components/docs/DocsPage';
import { CodeBlock } from '@/components/docs/CodeBlock';
import { DownloadCard, downloadUrl } from '@/components/docs/DownloadCard';
import { Box, Callout, DocsSection } from '@/components/docs/Prose';
import { generateTOC } from '@/components/docs/toc';
import { config, siteUrl } from '@/lib/config';

export const metadata: Metadata = {
  title: 'Installation & Download',
  description: 'Install the MORV desktop application on Windows, macOS or Linux.',
};

const TOC = generateTOC([
  { id: 'download', text: 'Download', level: 2 },
  { id: 'platform-notes', text: 'Platform Notes', level: 2 },
  { id: 'hardware-acceleration', text: 'Hardware Acceleration', level: 2 },
  { id: 'developer-runtime', text: 'Developer Runtime', level: 2 },
]);

// The public site carries the release notes and installers of every version.
const RELEASES_URL = siteUrl('/releases/latest');

const DOWNLOADS = [
  { platform: 'Windows', line: 'Installer (.exe)', file: 'MORV-Setup.exe' },
  { platform: 'macOS', line: 'DMG / Apple Silicon', file: 'MORV.dmg' },
  { platform: 'Linux', line: 'AppImage', file: 'MORV.AppImage' },
] as const;

const DEV_COMMANDS = `
# Install the dependencies
npm install

# Run in development mode
npm run desktop:dev

# Build the production installer
npm run desktop:build
`;

export default function InstallationPage() {
  return (
    <DocsPage
      breadcrumb="Installation"
      badge="Native App Available"
      badgeVariant="success"
      title="Installation & Download"
      displayFont
      intro="Run MORV as a native desktop application with GPU acceleration."
      toc={TOC}
    >
      <DocsSection id="download" title="Download for Desktop">
        <Callout type="note">
          Installers are published automatically with every release. See the{' '}
          <a href={RELEASES_URL} target="_blank" rel="noopener noreferrer" className="text-accent hover:underline">
            latest release
          </a>
          .
        </Callout>
        <div className="grid sm:grid-cols-3 gap-4">
          {DOWNLOADS.map((download) => (
            <DownloadCard key={download.file} {...download} href={downloadUrl(config.supabaseUrl, download.file)} />
          ))}
        </div>
      </DocsSection>
      <DocsSection id="platform-notes" title="Platform Notes">
        <Box title="Windows">
          <p>Windows 10 or later. The installer registers the MORV protocol handler for communication between applications.</p>
        </Box>
        <Box title="macOS">
          <p>Built for Apple silicon first; Intel machines run it through Rosetta 2, with limited GPU acceleration.</p>
        </Box>
      </DocsSection>
      <DocsSection id="hardware-acceleration" title="Hardware Acceleration">
        <Box title="⚡ GPU Mode (Recommended)">
          <p>Vulkan, Metal or DX12 run the parallel Bloom-filter checks: file sets of 100k and more in seconds.</p>
        </Box>
        <Box title="⚙ CPU Native Mode">
          <p>Active when no compatible GPU is found: the native parallel pool does the multi-core hash calculations.</p>
        </Box>
      </DocsSection>
      <DocsSection id="developer-runtime" title="Developer Runtime">
        <p>Building from source needs the web toolchain from version 18 and the native toolchain from version 1.75.</p>
        <CodeBlock language="bash">{DEV_COMMANDS}</CodeBlock>
        <Callout type="warning">
          Building needs the platform&apos;s build tools on Windows and the command-line developer tools on macOS.
        </Callout>
      </DocsSection>
      <div className="rounded-xl p-8 border border-white/[0.08] bg-white/[0.02] text-center">
        <h2 className="text-xl font-semibold text-white mb-3">Not ready for desktop?</h2>
        <Link href="/docs/quickstart" className="text-accent hover:underline">
          Try the Browser Quickstart
        </Link>
      </div>
    </DocsPage>
  );
}
