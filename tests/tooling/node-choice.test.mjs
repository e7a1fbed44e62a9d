// scripts/install-node.sh as a new machine meets it: a system Node.js that the
// interface's locked packages refuse (Debian 12's own is 18) makes it bring the
// npm registry's build into the project, and a fitting one is used as it is.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmod, copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const SCRIPT = join(ROOT, 'scripts/install-node.sh');
const BROUGHT_VERSION = (await readFile(SCRIPT, 'utf8')).match(/^node_version=([\d.]+)$/m)[1];
const run = promisify(execFile);

let project;
let fakeBin;

// A `node` first on PATH that reports `version` and otherwise is the real one,
// so that npm still runs.
async function systemNodeReporting(version) {
  const path = join(fakeBin, 'node');
  await writeFile(path, `#!/bin/sh\n[ "$1" = --version ] && echo v${version} && exit 0\nexec "${process.execPath}" "$@"\n`);
  await chmod(path, 0o755);
}

async function installNode() {
  const env = { ...process.env, PATH: `${fakeBin}:${process.env.PATH}` };
  const { stdout } = await run(join(project, 'scripts/install-node.sh'), [], { env, timeout: 600000 });
  return stdout.trim().split('\n').at(-1);
}

const broughtNode = () => join(project, '.tools/node/node_modules/.bin/node');

before(async () => {
  project = await mkdtemp(join(tmpdir(), 'folvane-node-'));
  fakeBin = join(project, 'fake-bin');
  await mkdir(join(project, 'scripts'));
  await mkdir(fakeBin);
  await copyFile(SCRIPT, join(project, 'scripts/install-node.sh'));
});

after(() => rm(project, { recursive: true, force: true }));

describe('the Node.js the build uses', () => {
  // The first case brings Node.js into the project; the later ones find it there.
  const cases = [
    ["Debian 12's own", '18.20.4', 'brought'],
    ['20, which Vite accepts but PDF.js does not', '20.20.2', 'brought'],
    ['22 before PDF.js\'s minimum', '22.12.0', 'brought'],
    ['23, outside Vitest\'s ranges', '23.11.0', 'brought'],
    ["PDF.js's minimum", '22.13.0', 'system'],
    ['24', '24.0.0', 'system'],
  ];
  for (const [name, systemVersion, expected] of cases) {
    test(`system Node.js ${systemVersion} (${name}): ${expected === 'system' ? 'the system\'s' : 'the one brought'}`, async () => {
      await systemNodeReporting(systemVersion);
      const line = await installNode();
      if (expected === 'system') {
        assert.equal(line, `Node.js v${systemVersion} for the build: ${join(fakeBin, 'node')}`);
      } else {
        assert.match(line, new RegExp(`^Node\\.js v${BROUGHT_VERSION} for the build: ${broughtNode()} `));
        const { stdout } = await run(broughtNode(), ['-p', 'process.versions.node']);
        assert.equal(stdout.trim(), BROUGHT_VERSION);
      }
    });
  }

  test('the Node.js brought and the least one taken satisfy every locked package', async () => {
    await systemNodeReporting('18.20.4');
    await installNode();
    // The semver that the brought npm carries.
    const semver = createRequire(join(project, '.tools/node/node_modules/npm/'))('semver');
    const lock = JSON.parse(await readFile(join(ROOT, 'ui/package-lock.json'), 'utf8'));
    const refusing = Object.entries(lock.packages)
      .filter(([, entry]) => entry.engines?.node && !entry.optional)
      .flatMap(([path, entry]) =>
        [BROUGHT_VERSION, '22.13.0', '24.0.0']
          .filter((version) => !semver.satisfies(version, entry.engines.node))
          .map((version) => `${path} (${entry.engines.node}) refuses ${version}`),
      );
    assert.deepEqual(refusing, []);
  });
});
