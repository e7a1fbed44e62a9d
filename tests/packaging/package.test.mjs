// The packages as a user gets them (`make package` first): the .deb's files,
// dependencies and lintian's verdict, the program it installs started under
// Xvfb from a folder of its own with no checkout around, and the .rpm's
// files and requirements.
import assert from 'node:assert/strict';
import { mkdtemp, open, readdir, readFile, rm, stat } from 'node:fs/promises';
import { arch as nodeArch, tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ROOT, WINDOW_TITLE } from '../e2e/lib/app.mjs';
import { startProcess, waitForExit, run } from '../e2e/lib/processes.mjs';
import { startProgram } from '../e2e/lib/program.mjs';
import { windowClass } from '../e2e/lib/x11.mjs';

const PACKAGE = 'folvane-tmp';
const APP_ID = 'app.folvane.Editor';
const VERSION = (await readFile(join(ROOT, 'host/CMakeLists.txt'), 'utf8')).match(/project\(folvane VERSION ([\d.]+)/)[1];
const PACKAGES = join(ROOT, 'build/packages');
const DEB = join(PACKAGES, `${PACKAGE}_${VERSION}_${(await run('dpkg', ['--print-architecture'])).trim()}.deb`);
const RPM = join(PACKAGES, `${PACKAGE}-${VERSION}-1.${nodeArch() === 'x64' ? 'x86_64' : nodeArch()}.rpm`);

const EXECUTABLE = 'usr/bin/folvane';
const DESKTOP_ENTRY = `usr/share/applications/${APP_ID}.desktop`;
const METAINFO = `usr/share/metainfo/${APP_ID}.metainfo.xml`;
// Theme folder and pixel size of each icon.
const ICONS = [
  { folder: '32x32', size: 32 },
  { folder: '128x128', size: 128 },
  { folder: '128x128@2', size: 256 },
].map(({ folder, size }) => ({ path: `usr/share/icons/hicolor/${folder}/apps/${APP_ID}.png`, size }));
const PROGRAM_FILES = [EXECUTABLE, DESKTOP_ENTRY, METAINFO, ...ICONS.map((icon) => icon.path)];
// Debian requires these of every package; the .rpm and `cmake --install` leave them out.
const DEBIAN_DOCUMENTS = [`usr/share/doc/${PACKAGE}/changelog.gz`, `usr/share/doc/${PACKAGE}/copyright`];
// Runtime packages of the libraries the executable links, as dpkg-shlibdeps finds them.
const RUNTIME_PACKAGES = ['libwebkitgtk-6.0-4', 'libgtk-4-1', 'libbrotli1', 'libqpdf29'];
const RUNTIME_LIBRARIES = ['libwebkitgtk-6.0.so.4', 'libgtk-4.so.1', 'libbrotlidec.so.1', 'libqpdf.so.29'];
// The findings of lintian (pedantic) and rpmlint that the README lists, with
// the reason each is kept.
const KEPT_LINTIAN_TAGS = ['W: no-manual-page', 'I: desktop-entry-lacks-keywords-entry'];
const KEPT_RPMLINT_FINDINGS = [
  'E: no-signature',
  'E: no-group-tag',
  'W: no-url-tag',
  'W: no-manual-page-for-binary',
  'W: no-documentation',
].sort();
// The project's own statement: no licence, SPDX's NONE. Inside an SPDX
// expression (the .rpm's, which adds the licences of the code compiled in),
// where NONE is not allowed, it is LicenseRef-NONE.
const LICENSE = 'NONE';
const LICENSE_IN_EXPRESSION = 'LicenseRef-NONE';
// The packages npm installs for the interface to run (not to build or test):
// what the bundle can hold.
const LOCKFILE = JSON.parse(await readFile(join(ROOT, 'ui/package-lock.json'), 'utf8'));
const RUNTIME_NODE_PACKAGES = Object.entries(LOCKFILE.packages)
  .filter(([path, entry]) => path && !entry.dev && !entry.optional)
  .map(([path, entry]) => ({ directory: `ui/${path}`, name: path.replace(/^.*node_modules\//, ''), license: entry.license }));

// A DEP-5 file's paragraphs, each field's continuation lines joined with "\n".
function dep5Paragraphs(text) {
  return text
    .trim()
    .split(/\n\n/)
    .map((paragraph) => {
      const fields = {};
      let last;
      for (const line of paragraph.split('\n')) {
        if (line.startsWith(' ')) {
          fields[last] += `\n${line.slice(1)}`;
          continue;
        }
        const [, name, value] = line.match(/^([A-Za-z-]+): ?(.*)$/);
        fields[name] = value;
        last = name;
      }
      return fields;
    });
}

// SPDX identifiers of a licence expression, in SPDX's or DEP-5's form.
function licenceIds(expression) {
  return expression.replace(/[()]/g, ' ').split(/\s+/).filter((word) => word && !/^(and|or|with)$/i.test(word));
}

async function filesUnder(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true });
  return entries
    .filter((entry) => !entry.isDirectory())
    .map((entry) => relative(folder, join(entry.parentPath ?? entry.path, entry.name)))
    .sort();
}

async function pngSize(path) {
  const file = await open(path);
  try {
    const { buffer } = await file.read(Buffer.alloc(24), 0, 24, 0);
    return { width: buffer.readUInt32BE(16), height: buffer.readUInt32BE(20) };
  } finally {
    await file.close();
  }
}

// Keys of a desktop entry's one group, as an object.
function desktopEntryKeys(text) {
  const lines = text.split('\n').filter((line) => line && !line.startsWith('#'));
  assert.equal(lines[0], '[Desktop Entry]');
  return Object.fromEntries(lines.slice(1).map((line) => line.split(/=(.*)/s, 2)));
}

// A command's output and exit status, whatever the status.
async function outcome(command, args) {
  const child = startProcess(command, args);
  const { code } = await waitForExit(child, 120000);
  return { code, stdout: child.output.stdout, stderr: child.output.stderr };
}

describe('the Debian package', () => {
  let root;

  before(async () => {
    root = await mkdtemp(join(tmpdir(), 'folvane-installed-'));
    await run('dpkg-deb', ['-x', DEB, root]);
  });
  after(() => root && rm(root, { recursive: true, force: true }));

  test('is named after the package and its version, with dependencies found in the executable', async () => {
    const info = await run('dpkg-deb', ['-I', DEB]);
    const field = (name) => info.match(new RegExp(`^ ${name}: (.*)$`, 'm'))?.[1];
    assert.equal(field('Package'), PACKAGE);
    assert.equal(field('Version'), VERSION);
    const depends = field('Depends').split(', ').map((entry) => entry.split(' ')[0]);
    for (const runtime of RUNTIME_PACKAGES) assert.ok(depends.includes(runtime), `${runtime} in ${depends}`);
    assert.deepEqual(depends.filter((name) => name.endsWith('-dev')), [], 'no build-time package');
  });

  test('installs the executable, the desktop entry and the icons at their sizes, and nothing else', async () => {
    assert.deepEqual(await filesUnder(root), [...PROGRAM_FILES, ...DEBIAN_DOCUMENTS].sort());
    assert.ok(((await stat(join(root, EXECUTABLE))).mode & 0o111) !== 0, 'the program is executable');
    for (const { path, size } of ICONS) {
      assert.deepEqual(await pngSize(join(root, path)), { width: size, height: size }, path);
    }
  });

  test('has a valid desktop entry that starts the program as it is, and adds nothing left unset', async () => {
    const { code, stdout, stderr } = await outcome('desktop-file-validate', [join(root, DESKTOP_ENTRY)]);
    assert.equal(code, 0, stdout + stderr);
    assert.doesNotMatch(stdout, /error:/);
    // No category, description or file association: only what launching and grouping need.
    assert.deepEqual(desktopEntryKeys(await readFile(join(root, DESKTOP_ENTRY), 'utf8')), {
      Type: 'Application',
      Name: 'Folvane',
      Exec: 'folvane',
      Icon: APP_ID,
      StartupWMClass: APP_ID,
      Terminal: 'false',
    });
  });

  test('passes lintian, pedantic and with information, with no finding beyond those kept', async () => {
    const { stdout, stderr } = await outcome('lintian', ['--pedantic', '--display-info', '--tag-display-limit', '0', DEB]);
    const findings = [...stdout.matchAll(new RegExp(`^([EWIPX]): ${PACKAGE}: (\\S+)`, 'gm'))].map((m) => `${m[1]}: ${m[2]}`);
    assert.deepEqual(findings.sort(), [...KEPT_LINTIAN_TAGS].sort(), stdout + stderr);
  });

  test('carries a machine-readable copyright file stating the project\'s licence', async () => {
    const paragraphs = dep5Paragraphs(await readFile(join(root, `usr/share/doc/${PACKAGE}/copyright`), 'utf8'));
    assert.equal(paragraphs[0].Format, 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/');
    assert.equal(paragraphs[0]['Upstream-Name'], 'Folvane');
    const everything = paragraphs.find((paragraph) => paragraph.Files === '*');
    assert.equal(everything.License.split('\n')[0], LICENSE);
    assert.match(everything.Copyright, /^\d{4} the Folvane developers$/);
  });

  // Every package the interface runs with is bundled into the executable:
  // each needs its holders and its licence's text, as DEP-5 and the licences
  // ask. The list is npm's (the lockfile), the file's is the bundle's.
  test('lists every bundled package and nlohmann/json with their holders and licence texts', async () => {
    const paragraphs = dep5Paragraphs(await readFile(join(root, `usr/share/doc/${PACKAGE}/copyright`), 'utf8'));
    const packageParagraphs = paragraphs.filter((paragraph) => /^ui\/node_modules\/(@[^/]+\/)?[^/]+\/\*$/.test(paragraph.Files ?? ''));
    assert.deepEqual(
      packageParagraphs.map((paragraph) => paragraph.Files).sort(),
      RUNTIME_NODE_PACKAGES.map((entry) => `${entry.directory}/*`).sort(),
    );
    for (const entry of RUNTIME_NODE_PACKAGES) {
      const paragraph = packageParagraphs.find((candidate) => candidate.Files === `${entry.directory}/*`);
      const [expression, ...text] = paragraph.License.split('\n');
      assert.deepEqual(licenceIds(expression), licenceIds(entry.license), entry.name);
      assert.ok(paragraph.Copyright.trim(), `${entry.name} has its holders`);
      assert.ok(text.join(' ').length > 100, `${entry.name} has its licence text`);
      assert.match(paragraph.Comment, new RegExp(`^${entry.name} \\d`));
    }
    // Files whose own notices license them otherwise (pdf-lib's decoders
    // taken from pdf.js) exist, and each names its holders.
    for (const paragraph of paragraphs.filter((candidate) => candidate.Files?.startsWith('ui/') && !packageParagraphs.includes(candidate))) {
      for (const file of paragraph.Files.split('\n')) await stat(join(ROOT, file.trim()));
      assert.ok(paragraph.Copyright.trim(), paragraph.Files);
    }
    const json = paragraphs.find((paragraph) => paragraph.Files === 'nlohmann/*');
    assert.match(json.Copyright, /Niels Lohmann/);
    assert.match(json.License, /^MIT\nPermission is hereby granted/);
  });

  test('runs the executable built with the distribution\'s hardening', async () => {
    const executable = join(root, EXECUTABLE);
    const [dynamic, segments, symbols] = await Promise.all([
      run('readelf', ['-d', executable]),
      run('readelf', ['-lW', executable]),
      run('readelf', ['--dyn-syms', '-W', executable]),
    ]);
    const checks = {
      'immediate binding (bindnow)': /\bBIND_NOW\b/.test(dynamic),
      'read-only relocations (relro)': /\bGNU_RELRO\b/.test(segments),
      'position independent': /Flags:.*\bPIE\b/.test(dynamic),
      'fortified functions': /__\w+_chk\b/.test(symbols),
      'stack protector': /\b__stack_chk_fail\b/.test(symbols),
    };
    assert.deepEqual(Object.keys(checks).filter((name) => !checks[name]), []);
  });

  test('describes itself to software centres with AppStream data that validates', async () => {
    const path = join(root, METAINFO);
    const { code, stdout, stderr } = await outcome('appstreamcli', ['validate', '--no-net', path]);
    assert.equal(code, 0, stdout + stderr);
    const text = await readFile(path, 'utf8');
    assert.match(text, new RegExp(`<id>${APP_ID.replaceAll('.', '\\.')}</id>`));
    assert.match(text, new RegExp(`<launchable type="desktop-id">${APP_ID.replaceAll('.', '\\.')}\\.desktop</launchable>`));
    assert.match(text, new RegExp(`<release version="${VERSION.replaceAll('.', '\\.')}"`));
  });

  test('runs installed from a folder of its own, shows its interface and ends with status 0', async () => {
    const folder = await mkdtemp(join(tmpdir(), 'folvane-elsewhere-'));
    // A private mount namespace hides the whole checkout from this process.
    const hideCheckout = ['unshare', '--mount', 'sh', '-c', 'mount -t tmpfs tmpfs "$1" || exit 1; shift; exec "$@"', 'sh', ROOT];
    const program = await startProgram(join(root, EXECUTABLE), { cwd: folder, wrapper: hideCheckout });
    try {
      assert.equal(await program.windowTitle(), WINDOW_TITLE);
      // The launcher groups the window under the desktop entry's icon by this class.
      assert.deepEqual(await windowClass(program.display, await program.window()), [APP_ID, APP_ID]);
      await program.drawnPixels();
      await program.closeWindow();
      assert.equal((await program.exit()).code, 0, program.stderr);
    } finally {
      await program.stop();
      await rm(folder, { recursive: true, force: true });
    }
  });
});

// The licence of the whole package as an SPDX expression: the project's
// statement, then every licence the Debian copyright file gives the code
// compiled in with it, in order.
async function packageLicence() {
  const deb = await mkdtemp(join(tmpdir(), 'folvane-copyright-'));
  try {
    await run('dpkg-deb', ['-x', DEB, deb]);
    const paragraphs = dep5Paragraphs(await readFile(join(deb, `usr/share/doc/${PACKAGE}/copyright`), 'utf8'));
    const compiledIn = paragraphs.filter((paragraph) => paragraph.Files && !['*', 'usr/share/metainfo/*'].includes(paragraph.Files));
    const ids = [...new Set(compiledIn.flatMap((paragraph) => licenceIds(paragraph.License.split('\n')[0])))].sort();
    return [LICENSE_IN_EXPRESSION, ...ids].join(' AND ');
  } finally {
    await rm(deb, { recursive: true, force: true });
  }
}

describe('the RPM', () => {
  test('states the project\'s vendor, licence and packager, and no tool\'s default', async () => {
    const fields = ['VENDOR', 'LICENSE', 'PACKAGER', 'URL', 'GROUP'];
    const values = (await run('rpm', ['-qp', '--queryformat', fields.map((field) => `%{${field}}`).join('\\n'), RPM])).split('\n');
    assert.deepEqual(Object.fromEntries(fields.map((field, i) => [field, values[i]])), {
      VENDOR: 'Folvane developers',
      LICENSE: await packageLicence(),
      PACKAGER: 'Folvane developers <maintainers@folvane.app>',
      URL: '(none)',
      GROUP: 'Unspecified',
    });
  });

  test('passes rpmlint with no finding beyond those kept', async () => {
    const { stdout, stderr } = await outcome('rpmlint', [RPM]);
    const findings = [...stdout.matchAll(new RegExp(`^${PACKAGE}\\.\\S+: ([EWI]): (\\S+)(?: (\\S+))?`, 'gm'))].map((m) =>
      m[2] === 'invalid-license' ? `${m[1]}: ${m[2]} ${m[3]}` : `${m[1]}: ${m[2]}`,
    );
    // Debian's rpmlint knows no licence at all (its list is empty): it names each.
    const licences = licenceIds(await packageLicence()).map((id) => `W: invalid-license ${id}`);
    assert.deepEqual(findings.sort(), [...KEPT_RPMLINT_FINDINGS, ...licences].sort(), stdout + stderr);
  });
});

test('the RPM holds the same program files and requires the libraries found in the executable', async () => {
  const files = (await run('rpm', ['-qpl', RPM])).split('\n').filter(Boolean);
  assert.deepEqual(files.sort(), PROGRAM_FILES.map((path) => `/${path}`).sort());
  const requires = await run('rpm', ['-qpR', RPM]);
  for (const library of RUNTIME_LIBRARIES) assert.match(requires, new RegExp(`^${library.replaceAll('.', '\\.')}\\(`, 'm'));
});
