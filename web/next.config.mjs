import { resolveSettings } from './settings.mjs';

// Static export embedded by the desktop shell. The build id is fixed so that two builds of the
// same sources give the same files, and with them the same script hashes in the page policy.
// The build-time settings are inlined into the bundle through `env`.
//
// MORV_TEST_EXPORT=1 builds the test export into out-test instead: the same pages plus the
// harness routes (`page.harness.tsx`), which put building blocks that no page imports yet on
// `window` for the browser and window tests. The shipped export never contains them.
//
// MORV_EXPORT_DIR=NAME builds the shipped pages into NAME instead of out (`make run` keeps its
// export, built against the local service, apart from the test build's).
const testExport = process.env.MORV_TEST_EXPORT === '1';
const exportDir = process.env.MORV_EXPORT_DIR;

/** @type {import('next').NextConfig} */
const nextConfig = {
  output: 'export',
  trailingSlash: true,
  images: { unoptimized: true },
  reactStrictMode: true,
  poweredByHeader: false,
  generateBuildId: async () => 'morv-web',
  env: resolveSettings(process.env),
  ...(exportDir && !testExport && { distDir: exportDir }),
  ...(testExport && {
    distDir: 'out-test',
    pageExtensions: ['tsx', 'ts', 'jsx', 'js', 'harness.tsx'],
  }),
};

export default nextConfig;
