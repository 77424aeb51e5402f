// @vitest-environment node
// scripts/build-web.sh's handling of the encrypted store's key material, run in a scratch copy of
// the tree with an npm stand-in that records the settings each build sees.
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
let tree: string;

beforeEach(() => {
  tree = mkdtempSync(path.join(tmpdir(), 'morv-build-web-'));
  mkdirSync(path.join(tree, 'scripts'));
  mkdirSync(path.join(tree, 'web'));
  mkdirSync(path.join(tree, 'bin'));
  copyFileSync(path.join(root, 'scripts', 'build-web.sh'), path.join(tree, 'scripts', 'build-web.sh'));
  writeFileSync(path.join(tree, 'web', 'package.json'), '{}');
  writeFileSync(path.join(tree, 'web', 'test-export.env'), 'LOCAL_ENCRYPTION_SALT=test-salt\nLOCAL_ENCRYPTION_PASSPHRASE=test-pass\n');
  const npm = path.join(tree, 'bin', 'npm');
  writeFileSync(npm, '#!/usr/bin/env bash\necho "${MORV_TEST_EXPORT:-0} ${LOCAL_ENCRYPTION_SALT:-} ${LOCAL_ENCRYPTION_PASSPHRASE:-}" >>"$(dirname "$0")/builds"\n');
  chmodSync(npm, 0o755);
});
afterEach(() => rmSync(tree, { recursive: true, force: true }));

function build(env: Record<string, string>) {
  const clean = Object.fromEntries(Object.entries(process.env).filter(([name]) => !/^LOCAL_(ENCRYPTION|STORE)_/.test(name)));
  return spawnSync('bash', [path.join(tree, 'scripts', 'build-web.sh')], {
    env: { ...clean, PATH: `${path.join(tree, 'bin')}:${process.env.PATH}`, XDG_CONFIG_HOME: path.join(tree, 'config'), ...env },
    encoding: 'utf8',
  });
}

const builds = () => readFileSync(path.join(tree, 'bin', 'builds'), 'utf8').trim().split('\n');

describe('build-web.sh and the store key material', () => {
  it("generates the salt and pass phrase once, in the user's configuration folder, owner-only", () => {
    expect(build({}).status).toBe(0);
    expect(build({}).status).toBe(0);
    const [first, firstTest, second] = builds();
    const [, salt, passphrase] = first.split(' ');
    expect(salt).toMatch(/^[0-9a-f]{32}$/);
    expect(passphrase).toMatch(/^[0-9a-f]{64}$/);
    expect(second).toBe(first);
    expect(firstTest).toBe('1 test-salt test-pass');
    const env = path.join(tree, 'config', 'morv', 'web-store.env');
    expect(statSync(env).mode & 0o777).toBe(0o600);
    expect(statSync(path.dirname(env)).mode & 0o777).toBe(0o700);
    expect(existsSync(path.join(tree, '.local', 'web-store.env'))).toBe(false);
    expect(readFileSync(env, 'utf8')).toContain(`LOCAL_ENCRYPTION_SALT=${salt}`);
  });

  it('uses the settings given, and generates only what is missing', () => {
    expect(build({ LOCAL_ENCRYPTION_SALT: 'given-salt' }).status).toBe(0);
    const [, salt, passphrase] = builds()[0].split(' ');
    expect(salt).toBe('given-salt');
    expect(passphrase).toMatch(/^[0-9a-f]{64}$/);
  });

  it.each(['LOCAL_ENCRYPTION_SALT', 'LOCAL_STORE_SALT'])('refuses %s set to the empty text, before building', (name) => {
    const result = build({ [name]: '' });
    expect(result.status).toBe(1);
    expect(result.stderr).toContain(`build-web: ${name} is set to the empty text`);
    expect(existsSync(path.join(tree, 'bin', 'builds'))).toBe(false);
  });
});
