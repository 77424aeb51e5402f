// Serves web/out on loopback with the desktop shell's rules (serve-rules.mjs): for the browser
// tests and for looking at the export by hand. `node scripts/serve.mjs [port]`.
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { resolveSettings } from '../settings.mjs';
import { answer, loadAssetTable } from './serve-rules.mjs';

/**
 * Starts the server; resolves to { url, table, requests, overrides, close }. `requests` records
 * every request; `overrides` maps an asset key to other bytes served in its place while the page
 * policy stays the one computed from the stored page (to check that altered scripts are refused).
 */
export async function startServer({ outDir, port = 0, settings = resolveSettings(process.env) } = {}) {
  const table = await loadAssetTable(outDir);
  const requests = [];
  const overrides = new Map();
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const result = answer(table, settings, req.method, req.url);
      if (result.key && overrides.has(result.key)) {
        const body = overrides.get(result.key);
        result.headers['Content-Length'] = String(body.length);
        result.body = req.method === 'HEAD' ? Buffer.alloc(0) : body;
      }
      requests.push({ method: req.method, url: req.url, key: result.key, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') });
      res.writeHead(result.status, result.headers);
      res.end(result.body);
    });
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const { port: actual } = server.address();
  return {
    url: `http://127.0.0.1:${actual}`,
    table,
    requests,
    overrides,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const server = await startServer({ outDir: path.join(here, '..', 'out'), port: Number(process.argv[2] ?? 3001) });
  console.log(`Serving the export at ${server.url}/`);
}
