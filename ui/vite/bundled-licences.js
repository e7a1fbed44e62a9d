// The third-party packages whose code Rollup puts into the built interface
// (the page's module and the PDF worker), each with its copyright holders and
// licence texts, written beside the built interface for the Debian copyright
// file and the .rpm's licence field. Taken from the modules of the output at
// every build, so the list follows the bundle; a bundled package whose
// notices cannot be found stops the build.

import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';

// Licences whose text Debian installs under /usr/share/common-licenses, by
// their SPDX identifier (the file has the same name).
const COMMON_LICENCES = new Set(['Apache-2.0', 'CC0-1.0', 'MPL-2.0']);

// The first words of each licence's own text, by SPDX identifier; its text is
// taken from there to the end of the file or comment that holds them.
const LICENCE_OPENINGS = {
  MIT: 'Permission is hereby granted, free of charge',
  Zlib: "This software is provided 'as-is'",
  '0BSD': 'Permission to use, copy, modify, and/or distribute this software for any purpose with or without fee is hereby granted.',
};

const NOTICE_FILE = /^(licen[cs]e|copying|copyrightnotice)(\.(md|txt))?$/i;
// "Copyright" with a sign or a year, or the sign alone before a year: not the
// word in a licence's own text ("the above copyright notice").
const COPYRIGHT_MARK = /(?:copyright\s*(?:\(c\)|©)|copyright(?=\s+\d{4})|(?:^|\s)\(c\)(?=\s+\d{4})|©)\s*(.+)$/i;
const COMMENT_MARKS = /^\s*(?:\/\/+|\/\*+!?|\*+\/?)?[ \t]?/;
// A licence named in a file's own notice, by SPDX identifier.
const LICENCE_NAMES = {
  'Apache-2.0': /apache(?:\s+licen[cs]e)?,?\s+(?:version\s+)?2(?:\.0)?\b/i,
  MIT: /\bMIT\s+licen[cs]e\b/i,
};

// The package folder and name of a module file, or null for our own sources
// and Rollup's generated modules.
export function packageOfModule(id) {
  const path = id.split('?')[0];
  if (path.startsWith('\0')) return null;
  const marker = path.lastIndexOf('/node_modules/');
  if (marker < 0) return null;
  const parts = path.slice(marker + '/node_modules/'.length).split('/');
  const name = parts[0].startsWith('@') ? `${parts[0]}/${parts[1]}` : parts[0];
  return { name, directory: path.slice(0, marker) + '/node_modules/' + name };
}

// The SPDX identifiers of a licence expression such as "(MIT AND Zlib)".
export function licenceIds(expression) {
  return expression
    .replace(/[()]/g, ' ')
    .split(/\s+/)
    .filter((word) => word && !/^(AND|OR|WITH)$/.test(word));
}

// Blocks of text a notice can be in: a notice file whole, and each comment of
// a source file with its comment marks taken off.
export function commentBlocks(source) {
  const blocks = [];
  let block = null;
  for (const line of source.split('\n')) {
    const trimmed = line.trim();
    const inComment = block?.open || trimmed.startsWith('//') || trimmed.startsWith('/*');
    if (!inComment) {
      if (block) blocks.push(block.lines.join('\n'));
      block = null;
      continue;
    }
    block ??= { lines: [], open: false };
    if (trimmed.startsWith('/*')) block.open = true;
    if (trimmed.endsWith('*/')) block.open = false;
    block.lines.push(line.replace(COMMENT_MARKS, '').replace(/\s*\*+\/\s*$/, '').trimEnd());
  }
  if (block) blocks.push(block.lines.join('\n'));
  return blocks;
}

// Copyright holders named in `blocks`, without the word "Copyright" or the sign.
export function copyrightHolders(blocks) {
  const holders = [];
  for (const block of blocks) {
    for (const line of block.split('\n')) {
      const found = COPYRIGHT_MARK.exec(line.trim());
      if (!found || found[1].includes('[')) continue;
      const holder = found[1].replace(/^(?:(?:\(c\)|©)\s*)+/i, '').trim();
      if (holder && !holders.includes(holder)) holders.push(holder);
    }
  }
  return holders;
}

// The licences a file's own notices name, by SPDX identifier.
export function licencesNamed(blocks) {
  const noticed = blocks.filter((block) => copyrightHolders([block]).length);
  return Object.keys(LICENCE_NAMES).filter((id) => noticed.some((block) => LICENCE_NAMES[id].test(block)));
}

// The text of licence `id` in `blocks`, from its first words to the block's end.
export function licenceText(id, blocks) {
  if (COMMON_LICENCES.has(id)) {
    return `On Debian systems, the complete text of the ${id} licence can be found in\n/usr/share/common-licenses/${id}.`;
  }
  const opening = LICENCE_OPENINGS[id];
  if (!opening) return null;
  const pattern = new RegExp(opening.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/ /g, '\\s+'));
  for (const block of blocks) {
    const found = pattern.exec(block);
    if (!found) continue;
    const lineStart = block.lastIndexOf('\n', found.index) + 1;
    return block
      .slice(lineStart)
      .split('\n')
      .map((line) => line.trimEnd())
      .join('\n')
      .replace(/[\s*/]+$/, '')
      .trim();
  }
  return null;
}

// Debian's control-file form of a text: every line indented, empty ones as ".".
function controlText(text) {
  return text
    .split('\n')
    .map((line) => (line.trim() ? ` ${line}` : ' .'))
    .join('\n');
}

// The licence texts of a paragraph: one, or each under its identifier.
function licenceBody(texts) {
  const ids = Object.keys(texts);
  return ids.length === 1 ? texts[ids[0]] : ids.map((id) => `${id}:\n\n${texts[id]}`).join('\n\n');
}

// DEP-5's form of an SPDX expression: "(MIT AND Zlib)" is "MIT and Zlib".
export function dep5Expression(expression) {
  return expression.replace(/^\((.*)\)$/, '$1').replace(/ AND /g, ' and ').replace(/ OR /g, ' or ');
}

// The Files paragraphs of a DEP-5 copyright file for one package: the package
// as a whole, then its files whose own notices give them another licence.
export function copyrightParagraphs({ name, version, directory, license, holders, texts, portions }) {
  const whole = [
    `Files: ${directory}/*`,
    `Copyright: ${holders.join('\n ')}`,
    `Comment: ${name} ${version}, compiled into the executable.`,
    `License: ${dep5Expression(license)}`,
    controlText(licenceBody(texts)),
  ];
  const parts = portions.map((portion) => [
    `Files: ${portion.files.join('\n ')}`,
    `Copyright: ${portion.holders.join('\n ')}`,
    `Comment: Parts of ${name} that their own notices license otherwise.`,
    `License: ${dep5Expression(portion.license)}`,
    controlText(licenceBody(portion.texts)),
  ]);
  return [whole, ...parts].map((lines) => lines.join('\n')).join('\n\n');
}

// The texts of every licence in `expression`, found in `blocks`.
function licenceTexts(expression, blocks, packageName) {
  const texts = {};
  for (const id of licenceIds(expression)) {
    texts[id] = licenceText(id, blocks);
    if (!texts[id]) {
      throw new Error(`no text of ${id} found for ${packageName}: add its first words to LICENCE_OPENINGS in ${import.meta.url}`);
    }
  }
  return texts;
}

// Everything needed about the bundled package in `directory`, read from its
// notice files and the notices in its bundled modules.
export function describePackage(directory, moduleFiles, repositoryRoot) {
  const manifest = JSON.parse(readFileSync(join(directory, 'package.json'), 'utf8'));
  const license = manifest.license;
  if (typeof license !== 'string') throw new Error(`${manifest.name} names no licence in its package.json`);
  const ownIds = licenceIds(license);
  const noticeBlocks = readdirSync(directory)
    .filter((file) => NOTICE_FILE.test(file))
    .sort()
    .map((file) => readFileSync(join(directory, file), 'utf8'));
  const modules = [...moduleFiles].sort().map((file) => ({ file, blocks: commentBlocks(readFileSync(file, 'utf8')) }));
  const allBlocks = [...noticeBlocks, ...modules.flatMap((module) => module.blocks)];

  // Files whose notices name a licence the package does not, grouped by
  // their holders and licences.
  const portions = new Map();
  for (const { file, blocks } of modules) {
    const others = licencesNamed(blocks).filter((id) => !ownIds.includes(id));
    if (!others.length) continue;
    const holders = copyrightHolders(blocks);
    const portionLicense = others.join(' AND ');
    const key = JSON.stringify([holders, portionLicense]);
    if (!portions.has(key)) portions.set(key, { files: [], holders, license: portionLicense });
    portions.get(key).files.push(relative(repositoryRoot, file));
  }
  const portionFiles = new Set([...portions.values()].flatMap((portion) => portion.files));
  const holders = copyrightHolders([
    ...noticeBlocks,
    ...modules.filter((module) => !portionFiles.has(relative(repositoryRoot, module.file))).flatMap((module) => module.blocks),
  ]);
  if (!holders.length) throw new Error(`no copyright notice found in ${manifest.name}'s licence files or bundled modules`);
  return {
    name: manifest.name,
    version: manifest.version,
    directory: relative(repositoryRoot, directory),
    license,
    holders,
    texts: licenceTexts(license, allBlocks, manifest.name),
    portions: [...portions.values()].map((portion) => ({
      ...portion,
      texts: licenceTexts(portion.license, allBlocks, manifest.name),
    })),
  };
}

// Two plugins, one for the page's build and one for the worker's, that
// collect the bundled modules; the page's, which ends last, writes to `outDir`
// `bundled-packages.json` (every licence, and each package with its
// notices) and `copyright` (their Files paragraphs).
export function bundledLicences({ outDir, repositoryRoot }) {
  const modulesByPackage = new Map();
  const collect = {
    name: 'bundled-licences-collect',
    apply: 'build',
    generateBundle(_, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue;
        for (const [id, { renderedLength }] of Object.entries(chunk.modules)) {
          const owner = packageOfModule(id);
          if (!owner || renderedLength === 0) continue;
          if (!modulesByPackage.has(owner.directory)) modulesByPackage.set(owner.directory, new Set());
          modulesByPackage.get(owner.directory).add(id.split('?')[0]);
        }
      }
    },
  };
  const write = {
    ...collect,
    name: 'bundled-licences',
    closeBundle() {
      const packages = [...modulesByPackage]
        .map(([directory, files]) => describePackage(directory, files, repositoryRoot))
        .sort((a, b) => a.name.localeCompare(b.name));
      const folder = resolve(outDir);
      mkdirSync(folder, { recursive: true });
      const licences = [
        ...new Set(packages.flatMap((entry) => [entry.license, ...entry.portions.map((portion) => portion.license)].flatMap(licenceIds))),
      ].sort();
      writeFileSync(join(folder, 'bundled-packages.json'), `${JSON.stringify({ licences, packages }, null, 2)}\n`);
      writeFileSync(join(folder, 'copyright'), `${packages.map(copyrightParagraphs).join('\n\n')}\n`);
    },
  };
  return { page: write, worker: () => ({ ...collect }) };
}
