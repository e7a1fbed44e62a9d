import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import {
  commentBlocks,
  copyrightHolders,
  copyrightParagraphs,
  describePackage,
  licenceText,
  packageOfModule,
} from '../vite/bundled-licences.js';

const MIT = `Permission is hereby granted, free of charge, to any person obtaining a copy
of this software, to deal in the Software without restriction.

THE SOFTWARE IS PROVIDED "AS IS".`;

describe('which package a bundled module belongs to', () => {
  test.each([
    ['/r/ui/node_modules/pdf-lib/es/api/PDFDocument.js', { name: 'pdf-lib', directory: '/r/ui/node_modules/pdf-lib' }],
    ['/r/ui/node_modules/@pdf-lib/upng/UPNG.js', { name: '@pdf-lib/upng', directory: '/r/ui/node_modules/@pdf-lib/upng' }],
    ['/r/ui/node_modules/a/node_modules/pako/lib/zlib/inflate.js?commonjs-proxy', { name: 'pako', directory: '/r/ui/node_modules/a/node_modules/pako' }],
    ['/r/ui/src/main.js', null],
    ['\0commonjsHelpers.js', null],
  ])('%s', (id, owner) => {
    expect(packageOfModule(id)).toEqual(owner);
  });
});

describe('copyright holders', () => {
  test.each([
    ['Copyright 2024 Mozilla Foundation', ['2024 Mozilla Foundation']],
    ['Copyright (c) Microsoft Corporation.', ['Microsoft Corporation.']],
    ['(C) 1995-2013 Jean-loup Gailly and Mark Adler', ['1995-2013 Jean-loup Gailly and Mark Adler']],
    ['Originated from pdfkit Copyright (c) 2014 Devon Govett', ['2014 Devon Govett']],
    // The word in licence texts, and the Apache licence's template.
    ['The above copyright notice and this permission notice shall be included', []],
    ['      copyright notice that is included in or attached to the work', []],
    ['   Copyright [yyyy] [name of copyright owner]', []],
  ])('%s', (line, holders) => {
    expect(copyrightHolders([line])).toEqual(holders);
  });

  test('come from comments of every style, once each', () => {
    const source = `'use strict';\n// (C) 2014 A\n/*\n * Copyright 2012 B\n */\nconst x = 1; // not a notice\n/*! Copyright (c) C */\n// (C) 2014 A\n`;
    expect(copyrightHolders(commentBlocks(source))).toEqual(['2014 A', '2012 B', 'C']);
  });
});

describe('licence texts', () => {
  test('run from the licence\'s first words to the end of their comment, without its marks', () => {
    const source = `/*\n * Copyright 2017 A\n *\n * ${MIT.split('\n').join('\n * ')}\n */\nexport const x = 1;\n`;
    expect(licenceText('MIT', commentBlocks(source))).toBe(MIT);
  });

  test('of a licence Debian ships are a reference to its copy', () => {
    expect(licenceText('Apache-2.0', [])).toMatch(/\/usr\/share\/common-licenses\/Apache-2\.0\.$/);
  });

  test('are missing for a licence whose words are not found', () => {
    expect(licenceText('Zlib', [MIT])).toBeNull();
    expect(licenceText('GPL-3.0-only', [MIT])).toBeNull();
  });
});

describe('a bundled package', () => {
  let root;
  afterEach(() => rmSync(root, { recursive: true, force: true }));

  function makePackage(manifest, files) {
    root = mkdtempSync(join(tmpdir(), 'bundled-licences-'));
    const directory = join(root, 'ui/node_modules', manifest.name);
    mkdirSync(directory, { recursive: true });
    writeFileSync(join(directory, 'package.json'), JSON.stringify(manifest));
    for (const [name, text] of Object.entries(files)) writeFileSync(join(directory, name), text);
    return directory;
  }

  test('is described with its holders and texts, and files licensed otherwise apart', () => {
    const directory = makePackage(
      { name: 'lib', version: '1.0.0', license: 'MIT' },
      {
        LICENSE: `MIT License\n\nCopyright (c) 2019 Author\n\n${MIT}\n`,
        'main.js': 'export const a = 1;\n',
        'port.js': '/*\n * Copyright 2012 Mozilla Foundation\n *\n * A port, made available under the Apache 2.0 open source license.\n */\n',
      },
    );
    const described = describePackage(directory, [join(directory, 'main.js'), join(directory, 'port.js')], root);
    expect(described).toMatchObject({
      name: 'lib',
      directory: 'ui/node_modules/lib',
      license: 'MIT',
      holders: ['2019 Author'],
      texts: { MIT },
      portions: [{ files: ['ui/node_modules/lib/port.js'], holders: ['2012 Mozilla Foundation'], license: 'Apache-2.0' }],
    });
    const paragraphs = copyrightParagraphs(described);
    expect(paragraphs).toMatch(/^Files: ui\/node_modules\/lib\/\*\nCopyright: 2019 Author\nComment: lib 1\.0\.0, .*\nLicense: MIT\n Permission is hereby granted/);
    expect(paragraphs).toContain('\n .\n THE SOFTWARE IS PROVIDED');
    expect(paragraphs).toMatch(/\n\nFiles: ui\/node_modules\/lib\/port\.js\nCopyright: 2012 Mozilla Foundation\n.*\nLicense: Apache-2\.0\n /);
  });

  test('whose notices cannot be found stops the build', () => {
    const directory = makePackage({ name: 'bare', version: '1.0.0', license: 'MIT' }, { 'index.js': 'export {};\n' });
    expect(() => describePackage(directory, [join(directory, 'index.js')], root)).toThrow(/no copyright notice found in bare/);
    writeFileSync(join(directory, 'LICENSE'), 'Copyright 2020 Someone\n\nYou may do anything.\n');
    expect(() => describePackage(directory, [join(directory, 'index.js')], root)).toThrow(/no text of MIT found for bare/);
  });
});
