// The program's command names as the host hands them to the page, read from
// the host's own table so that the tests hold the page to the same names.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const table = readFileSync(
  join(dirname(fileURLToPath(import.meta.url)), '../../../host/core/command_names.hpp'),
  'utf8',
);

export const commands = Object.fromEntries(
  [...table.matchAll(/CommandName \w+\{"(\w+)", "([^"]+)"\}/g)].map(([, key, name]) => [key, name]),
);
