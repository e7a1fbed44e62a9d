// Lints the scripts the shell runs in every page. Each file is one function
// expression that the host calls with the wire's values, run as a classic
// script before the page's own.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    files: ['page-scripts/**/*.js'],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: globals.browser,
    },
  },
];
