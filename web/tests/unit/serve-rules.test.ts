// @vitest-environment node
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  answer,
  composeCsp,
  connectSources,
  hashSource,
  inlineScripts,
  lookupOrder,
  mimeType,
  requestPath,
  resolveAsset,
} from '@/scripts/serve-rules.mjs';
import { resolveSettings } from '@/settings.mjs';

const KEYS = new Set(['/index.html', '/login/index.html', '/docs/api/index.html', '/404.html', '/a.js', '/login/index.txt', '/guide.html']);
const has = (key: string) => KEYS.has(key);

describe('asset lookup', () => {
  it.each([
    ['/', '/index.html'],
    ['/login', '/login/index.html'],
    ['/login/', '/login/index.html'],
    ['/login/?mode=signup', '/login/index.html'],
    ['/docs/api', '/docs/api/index.html'],
    ['/docs/api/', '/docs/api/index.html'],
    ['/guide', '/guide.html'],
    ['/login/index.txt?_rsc=abc', '/login/index.txt'],
    ['/app/dashboard/new', '/index.html'],
    ['/api/errors', '/index.html'],
    ['/404.html', '/404.html'],
    ['/a.js#x', '/a.js'],
  ])('%s is answered by %s', (target, key) => {
    expect(resolveAsset(has, target)).toBe(key);
  });

  it('tries the trailing-slash page before the landing page', () => {
    expect(lookupOrder('/docs/api/')).toEqual([
      '/docs/api/',
      '/docs/api/.html',
      '/docs/api//index.html',
      '/docs/api/index.html',
      '/index.html',
    ]);
    expect(lookupOrder('/docs')).toEqual(['/docs', '/docs.html', '/docs/index.html', '/index.html']);
  });

  it.each([
    ['/x%20y', '/x y'],
    ['/%E0%A4%A', '/%E0%A4%A'],
    ['plain', '/plain'],
  ])('request path of %s is %s', (target, path) => expect(requestPath(target)).toBe(path));

  it.each([
    ['/index.html', 'text/html; charset=utf-8'],
    ['/_next/static/chunks/a.js', 'text/javascript; charset=utf-8'],
    ['/a.css', 'text/css; charset=utf-8'],
    ['/login/index.txt', 'text/plain; charset=utf-8'],
    ['/_next/static/media/f.woff2', 'font/woff2'],
    ['/favicon.ico', 'image/x-icon'],
    ['/x.svg', 'image/svg+xml'],
    ['/m.json', 'application/json'],
    ['/blob.bin', 'application/octet-stream'],
  ])('%s is served as %s', (key, type) => expect(mimeType(key)).toBe(type));
});

describe('page policy', () => {
  it('finds inline scripts in document order, exactly as stored', () => {
    const html =
      '<html><script src="/a.js"></script><script>one()</script><script type="application/ld+json">{"a":1}</script>' +
      '<SCRIPT id="x">\n two() \n</SCRIPT><script async="" src="/b.js"></script></html>';
    expect(inlineScripts(html)).toEqual(['one()', '{"a":1}', '\n two() \n']);
  });

  it('hashes the exact bytes as a 53-character source', () => {
    const source = hashSource(Buffer.from('one()'));
    expect(source).toBe(`'sha256-${createHash('sha256').update('one()').digest('base64')}'`);
    expect(source).toHaveLength(53);
  });

  const downloadHosts = ['https://dl.boxcloud.com', 'https://public.boxcloud.com', 'https://*.dl.dropboxusercontent.com'];
  it.each([
    [
      { SUPABASE_URL: 'https://abcd.supabase.co' },
      ["'self'", 'https://*.supabase.co', 'https://*.box.com', 'https://api.dropboxapi.com', 'https://content.dropboxapi.com', ...downloadHosts],
    ],
    [
      { SUPABASE_URL: 'http://127.0.0.1:54321' },
      ["'self'", 'http://127.0.0.1:54321', 'https://*.box.com', 'https://api.dropboxapi.com', 'https://content.dropboxapi.com', ...downloadHosts],
    ],
    // The same loopback stand-ins as the shell's policy test: every storage host, sign-in included.
    [
      {
        SUPABASE_URL: 'http://127.0.0.1:54329',
        BOX_API_ORIGIN: 'http://127.0.0.1:54331',
        BOX_AUTH_ORIGIN: 'http://127.0.0.1:54332',
        BOX_DOWNLOAD_ORIGIN: 'http://127.0.0.1:54333/',
        BOX_REPRESENTATION_ORIGIN: 'http://127.0.0.1:54334',
        DROPBOX_API_ORIGIN: 'http://127.0.0.1:54335',
        DROPBOX_LINK_ORIGIN: 'http://127.0.0.1:54337',
      },
      [
        "'self'",
        'http://127.0.0.1:54329',
        'http://127.0.0.1:54331',
        'http://127.0.0.1:54332',
        'http://127.0.0.1:54335',
        'https://content.dropboxapi.com',
        'http://127.0.0.1:54333',
        'http://127.0.0.1:54334',
        'http://127.0.0.1:54337',
      ],
    ],
    // Plain http off loopback is never admitted; a sign-in host on another domain is.
    [
      { BOX_AUTH_ORIGIN: 'https://login.box-auth.example', BOX_DOWNLOAD_ORIGIN: 'http://dl.example.com' },
      ["'self'", 'http://127.0.0.1:54321', 'https://*.box.com', 'https://*.box-auth.example', 'https://api.dropboxapi.com', 'https://content.dropboxapi.com', 'https://public.boxcloud.com', 'https://*.dl.dropboxusercontent.com'],
    ],
  ])('connect-src for %j', (env, sources) => {
    expect(connectSources(resolveSettings(env))).toEqual(sources);
  });

  it('composes six directives with the global and page hashes in script-src', () => {
    const csp = composeCsp({ settings: resolveSettings({}), globalHashes: ["'sha256-g'"], pageHashes: ["'sha256-p1'", "'sha256-p2'"] });
    const directives = csp.split('; ');
    expect(directives.map((d) => d.split(' ')[0])).toEqual([
      'default-src',
      'script-src',
      'style-src',
      'connect-src',
      'img-src',
      'font-src',
    ]);
    expect(directives[1]).toBe("script-src 'self' 'unsafe-inline' 'sha256-g' 'sha256-p1' 'sha256-p2'");
    expect(directives[4]).toBe("img-src 'self' data: blob:");
    expect(directives[5]).toBe("font-src 'self' data:");
  });

  it('answers HEAD like GET without a body, and HTML with its own policy', () => {
    const page = Buffer.from('<p>x</p><script>a()</script>');
    const table = {
      assets: new Map([
        ['/index.html', page],
        ['/a.js', Buffer.from('b()')],
      ]),
      globalHashes: [hashSource(Buffer.from('b()'))],
      pageHashes: new Map([['/index.html', [hashSource(Buffer.from('a()'))]]]),
    };
    const settings = resolveSettings({});
    const get = answer(table, settings, 'GET', '/api/errors');
    const head = answer(table, settings, 'HEAD', '/api/errors');
    expect(get.body.equals(page)).toBe(true);
    expect(head.body.length).toBe(0);
    expect(head.headers).toEqual(get.headers);
    expect(get.headers['Content-Security-Policy']).toContain(`${hashSource(Buffer.from('b()'))} ${hashSource(Buffer.from('a()'))}`);
    expect(answer(table, settings, 'GET', '/a.js').headers['Content-Security-Policy']).toBeUndefined();
  });
});
