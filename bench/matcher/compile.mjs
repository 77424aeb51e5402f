// Compiles the matcher modules of web/lib/client-semantic to plain ES modules in a scratch
// folder, so the benchmark runs the shipped code in Node without the web build.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const ts = createRequire(path.join(web, 'package.json'))('typescript');

export function compileMatcher(outDir) {
  mkdirSync(outDir, { recursive: true });
  for (const name of ['dot', 'hnsw-record', 'hnsw', 'fast-matcher']) {
    const source = readFileSync(path.join(web, 'lib/client-semantic', `${name}.ts`), 'utf8');
    const { outputText } = ts.transpileModule(source, {
      compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext },
    });
    writeFileSync(path.join(outDir, `${name}.mjs`), outputText.replace(/from '\.\/(dot|hnsw-record|hnsw)'/g, "from './$1.mjs'"));
  }
  return outDir;
}
