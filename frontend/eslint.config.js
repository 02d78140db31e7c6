// The web UI's import rules: no import cycles; the shared layers (the kit in
// src/ui, the texts in src/i18n and the pure helpers in src/lib) import nothing
// above them; and a feature in src/features reads another feature only through
// that feature's index.ts (its state and rules) or views.ts (its views).
import importPlugin from 'eslint-plugin-import';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

const features = ['chat', 'dialogs', 'home', 'session', 'settings', 'streams', 'tree'];

// A module path that reaches into the app or a feature, from a shared layer.
const aboveShared = [
  { regex: '(^|/)app(/|$)', message: 'The shared layers sit below the app: pass the value in.' },
  { regex: '(^|/)features(/|$)', message: 'The shared layers sit below the features: pass the value in.' },
];
// The back end's data types describe what the texts and helpers work on; only
// its door (api(), the native bridge, the mock) is out of their reach.
const backendDoor = { regex: '(^|/)backend(/|$)', allowTypeImports: true, message: 'Texts and helpers never call the back end.' };

// A module path into another feature's files, from the feature `own`: the
// other feature's folder itself (its index.ts) and its views.ts are open.
const otherFeatures = (own) => {
  const others = features.filter((f) => f !== own).join('|');
  const message = `A feature reads another through its index.ts or views.ts only (from ${own}).`;
  return [
    { regex: `^(\\.\\./)+(${others})/(?!(index|views)$)`, message },
    { regex: `(^|/)features/(${others})/(?!(index|views)$)`, message },
  ];
};
const restrict = (patterns) => ({ '@typescript-eslint/no-restricted-imports': ['error', { patterns }] });

// The tests beside the code and their helpers reach any module they check.
const tests = ['src/**/*.test.{ts,tsx}', 'src/testing/**'];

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
    files: ['src/ui/**/*.{ts,tsx}'],
    ignores: tests,
    rules: restrict(aboveShared),
  },
  {
    files: ['src/i18n/**/*.ts', 'src/lib/**/*.ts'],
    ignores: tests,
    rules: restrict([...aboveShared, backendDoor]),
  },
  ...features.map((own) => ({
    files: [`src/features/${own}/**/*.{ts,tsx}`],
    ignores: tests,
    rules: restrict(otherFeatures(own)),
  })),
);
