// Lints every script of the repository: the editor's modules, its tests and
// build plugins, the scripts the shell runs in every page, and the
// end-to-end tests and benchmarks. Paths are from the repository's root:
// `npm run lint` runs ESLint there with this file.
import js from '@eslint/js';
import globals from 'globals';

const moduleOptions = (...sets) => ({
  ecmaVersion: 2024,
  sourceType: 'module',
  globals: Object.assign({}, ...sets),
});

export default [
  {
    ignores: ['build/**', 'build-dev/**', 'dist/**', '.tools/**', 'tests/e2e/out/**', 'bench/out/**'],
  },
  js.configs.recommended,
  // Each file is one function expression that the host calls with the wire's
  // values, run as a classic script before the page's own.
  {
    files: ['ui/page-scripts/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: globals.browser },
  },
  {
    files: ['ui/src/**/*.js'],
    languageOptions: moduleOptions(globals.browser),
  },
  // Tests run in a browser-like DOM under Node.
  {
    files: ['ui/test/**/*.{js,mjs}'],
    languageOptions: moduleOptions(globals.browser, globals.node),
  },
  {
    files: ['ui/*.js', 'ui/vite/**/*.js'],
    languageOptions: moduleOptions(globals.node),
  },
  // Node scripts that hand functions to the page to run there.
  {
    files: ['tests/**/*.mjs', 'bench/**/*.mjs'],
    languageOptions: moduleOptions(globals.node, globals.browser),
  },
];
