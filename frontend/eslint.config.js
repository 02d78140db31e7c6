// The web UI's import rules: no import cycles, and the shared layers (the
// texts in src/i18n and the pure helpers in src/lib) import nothing above them.
import importPlugin from 'eslint-plugin-import';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// A module path that reaches into one of the layers above texts and helpers.
const upperLayers = (stores) => [
  { regex: stores, message: 'Texts and helpers read no store: pass the value in.' },
  { regex: '(^|/)(actions|views)(/|$)', message: 'Texts and helpers sit below actions and views.' },
  // The back end's data types describe what the helpers work on; only its
  // door (api(), the native bridge, the mock) is out of reach.
  { regex: '(^|/)backend(/|$)', allowTypeImports: true, message: 'Texts and helpers never call the back end.' },
];
const layerRule = (stores) => ['error', { patterns: upperLayers(stores) }];

export default tseslint.config(
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { parser: tseslint.parser, ecmaVersion: 2022, sourceType: 'module' },
    plugins: { import: importPlugin, 'react-hooks': reactHooks, '@typescript-eslint': tseslint.plugin },
    settings: {
      'import/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js'] } },
      'import/extensions': ['.ts', '.tsx', '.js'],
    },
    linterOptions: { reportUnusedDisableDirectives: 'off' },
    rules: {
      'import/no-cycle': ['error', { ignoreExternal: true }],
      // Known so the existing notes on deliberate dependency gaps stay valid;
      // not enforced yet: four hooks would need their lists reworked first.
      'react-hooks/exhaustive-deps': 'off',
    },
  },
  {
    files: ['src/i18n/**/*.ts', 'src/lib/**/*.ts'],
    rules: { '@typescript-eslint/no-restricted-imports': layerRule('(^|/)stores(/|$)') },
  },
  {
    // translate() follows the chosen language, which lives in the locale store.
    files: ['src/i18n/translate.ts'],
    rules: { '@typescript-eslint/no-restricted-imports': layerRule('(^|/)stores/(?!smallStores$)') },
  },
);
