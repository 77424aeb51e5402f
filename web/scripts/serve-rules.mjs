// How the desktop shell serves the static export, in one place so the shell's asset-table
// generator and the browser-test server apply the same rules.
//
// Lookup of a request path (the query string and fragment are ignored; percent-escapes are
// decoded):
//   1. the path itself;
//   2. the path + ".html";
//   3. the path + "/index.html";
//   4. if the path ends in "/", the path + "index.html" (the export is reached with trailing
//      slashes; without this step "/docs/api/" would fall through to the landing page);
//   5. the landing page "/index.html" (so unknown paths and the pages' relative /api/ requests
//      are answered with it).
// HEAD is answered like GET, without a body.
//
// Content type by extension (MIME_TYPES); anything else is application/octet-stream. The
// framework's payload files (.txt) are text/plain.
//
// Content-Security-Policy, sent with every HTML response, six directives joined by "; ":
//   default-src 'self'
//   script-src  'self' 'unsafe-inline' <one hash per JavaScript file> <one hash per inline script
//               of this page, in document order>
//   style-src   'self' 'unsafe-inline'
//   connect-src 'self' <hosted service> <box api> <box sign-in> <dropbox api> <dropbox content api>
//               <box downloads> <box renditions> <dropbox temporary links>
//   img-src     'self' data: blob:
//   font-src    'self' data:
// A hash source is "'sha256-" + base64(SHA-256(exact bytes)) + "'". For a JavaScript file the
// bytes are the file's; for an inline script (a <script> element without a src attribute) they
// are its text exactly as stored, not trimmed or re-encoded. Because hash sources are present,
// browsers ignore 'unsafe-inline' for scripts: an inline script runs only if its hash is listed.
//
// connect-src origins: for an https service address, every subdomain of its registrable domain
// ("https://*.example.co" for "https://abc.example.co"); over http only a loopback address, as
// that exact origin (plain http elsewhere is never admitted). The storage service that owns
// BOX_API_ORIGIN and BOX_AUTH_ORIGIN is admitted with all its subdomains the same way. The
// download hosts (BOX_DOWNLOAD_ORIGIN, BOX_REPRESENTATION_ORIGIN, DROPBOX_LINK_ORIGIN) and the
// API hosts of the second service are admitted as the exact origins given. The shell's policy
// (config/app_context.cpp) applies the same rules to the same settings.

import { createHash } from 'node:crypto';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { DROPBOX_CONTENT_ORIGIN } from '../settings.mjs';

export const MIME_TYPES = Object.freeze({
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.webp': 'image/webp',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.map': 'application/json',
});

export function mimeType(key) {
  const ext = path.posix.extname(key).toLowerCase();
  return MIME_TYPES[ext] ?? 'application/octet-stream';
}

/** The request path of a URL or request target: no query, no fragment, escapes decoded. */
export function requestPath(target) {
  let p = String(target);
  const cut = p.search(/[?#]/);
  if (cut !== -1) p = p.slice(0, cut);
  try {
    p = decodeURIComponent(p);
  } catch {
    // A malformed escape is looked up as written.
  }
  if (!p.startsWith('/')) p = `/${p}`;
  return p;
}

/** Keys tried for a request path, in order; the landing page comes last. */
export function lookupOrder(p) {
  const keys = [p, `${p}.html`, `${p}/index.html`];
  if (p.endsWith('/')) keys.push(`${p}index.html`);
  keys.push('/index.html');
  return [...new Set(keys)];
}

/** The asset key that answers a request path, given a `has(key)` test. */
export function resolveAsset(has, target) {
  for (const key of lookupOrder(requestPath(target))) if (has(key)) return key;
  return null;
}

export function hashSource(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

/** Texts of the inline script elements of an HTML page, in document order, exactly as stored. */
export function inlineScripts(html) {
  const out = [];
  const re = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
  for (let m = re.exec(html); m; m = re.exec(html)) {
    if (/(^|\s)src\s*=/i.test(m[1])) continue;
    out.push(m[2]);
  }
  return out;
}

function registrableDomain(host) {
  const labels = host.split('.');
  return labels.length <= 2 ? host : labels.slice(-2).join('.');
}

const isLoopback = (host) => host === 'localhost' || host === '[::1]' || host.startsWith('127.');

function parsed(address) {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

function subdomainSource(address) {
  const url = parsed(address);
  if (url?.protocol === 'https:') return `https://*.${registrableDomain(url.hostname)}`;
  return exactSource(address);
}

function exactSource(address) {
  const url = parsed(address);
  if (url?.protocol === 'https:' || (url?.protocol === 'http:' && isLoopback(url.hostname))) return url.origin;
  return null;
}

export function connectSources(settings) {
  return [
    "'self'",
    subdomainSource(settings.SUPABASE_URL),
    subdomainSource(settings.BOX_API_ORIGIN),
    subdomainSource(settings.BOX_AUTH_ORIGIN),
    exactSource(settings.DROPBOX_API_ORIGIN),
    exactSource(DROPBOX_CONTENT_ORIGIN),
    exactSource(settings.BOX_DOWNLOAD_ORIGIN),
    exactSource(settings.BOX_REPRESENTATION_ORIGIN),
    exactSource(settings.DROPBOX_LINK_ORIGIN),
  ].filter((source, index, all) => source && all.indexOf(source) === index);
}

export function composeCsp({ settings, globalHashes = [], pageHashes = [] }) {
  return [
    "default-src 'self'",
    ['script-src', "'self'", "'unsafe-inline'", ...globalHashes, ...pageHashes].join(' '),
    "style-src 'self' 'unsafe-inline'",
    ['connect-src', ...connectSources(settings)].join(' '),
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
  ].join('; ');
}

async function listFiles(root, dir = root) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await listFiles(root, full)));
    else if (entry.isFile()) out.push(full);
  }
  return out;
}

/**
 * Reads an export folder into the asset table: key (URL path) to bytes, the global hash list
 * (one per .js/.mjs file, in key order) and the per-page inline-script hash lists.
 */
export async function loadAssetTable(outDir) {
  const assets = new Map();
  for (const file of (await listFiles(outDir)).sort()) {
    const key = `/${path.relative(outDir, file).split(path.sep).join('/')}`;
    assets.set(key, await readFile(file));
  }
  const keys = [...assets.keys()].sort();
  const globalHashes = keys.filter((k) => /\.m?js$/.test(k)).map((k) => hashSource(assets.get(k)));
  const pageHashes = new Map();
  for (const key of keys.filter((k) => k.endsWith('.html'))) {
    pageHashes.set(key, inlineScripts(assets.get(key).toString('utf8')).map((text) => hashSource(Buffer.from(text, 'utf8'))));
  }
  return { assets, globalHashes, pageHashes };
}

/** Status, headers and body for one request against an asset table. */
export function answer(table, settings, method, target) {
  const key = resolveAsset((k) => table.assets.has(k), target);
  if (!key) return { status: 404, headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: Buffer.from('') };
  const body = table.assets.get(key);
  const headers = { 'Content-Type': mimeType(key), 'Content-Length': String(body.length) };
  if (key.endsWith('.html')) {
    headers['Content-Security-Policy'] = composeCsp({
      settings,
      globalHashes: table.globalHashes,
      pageHashes: table.pageHashes.get(key) ?? [],
    });
  }
  return { status: 200, headers, body: method === 'HEAD' ? Buffer.alloc(0) : body, key };
}
