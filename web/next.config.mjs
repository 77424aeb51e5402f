import { resolveSettings } from './settings.mjs';

// Static export embedded by the desktop shell. The build id is fixed so that two builds of the
// same sources give the same files, and with them the same script hashes in the page policy.
// The build-time settings are inlined into the bundle through `env`.
/** @type {import('next').NextConfig} */
const nextConfig = {
  output: 'export',
  trailingSlash: true,
  images: { unoptimized: true },
  reactStrictMode: true,
  poweredByHeader: false,
  generateBuildId: async () => 'morv-web',
  env: resolveSettings(process.env),
};

export default nextConfig;
