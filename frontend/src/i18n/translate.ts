// The texts' lookup: translate() and useT() in the chosen language, loading
// the German texts on demand, and the page's language and date locale.
import { useCallback } from 'react';
import { localeStore, useLocale } from './locale';
import { en, type Entry, type TextKey } from './en';

export type { TextKey } from './en';
export type Lang = 'en' | 'de';
export type Params = Record<string, string | number>;

// English is built in; German is a chunk of its own, loaded before the
// page shows it (most users never need its texts in memory).
const tables: Partial<Record<Lang, Record<TextKey, Entry>>> = { en };
const loaders: Record<Exclude<Lang, 'en'>, () => Promise<Record<TextKey, Entry>>> = {
  de: () => import('./de').then((m) => m.de),
};

/** Loads a language's texts once; until then its texts are the English ones. */
export async function loadLanguage(lang: Lang): Promise<void> {
  if (tables[lang] || lang === 'en') return;
  tables[lang] = await loaders[lang]();
}

export const LANGUAGES = [
  { id: 'en', name: 'English' },
  { id: 'de', name: 'Deutsch' },
] as const;

const pluralRules = new Map<Lang, Intl.PluralRules>();
function rules(lang: Lang): Intl.PluralRules {
  let r = pluralRules.get(lang);
  if (!r) pluralRules.set(lang, (r = new Intl.PluralRules(lang)));
  return r;
}

export function translateIn(lang: Lang, key: TextKey, params?: Params): string {
  const entry: Entry | undefined = tables[lang]?.[key] ?? en[key];
  if (entry === undefined) return key;
  let text: string;
  if (typeof entry === 'string') text = entry;
  else {
    const n = Number(params?.count ?? 0);
    text = rules(lang).select(Number.isFinite(n) ? n : 0) === 'one' ? entry.one : entry.other;
  }
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (m, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : m,
  );
}

/** The text of a key in the current language. */
export function translate(key: TextKey, params?: Params): string {
  return translateIn(localeStore.getState().locale, key, params);
}

/** The form of translate that redraws its view when the language changes. */
export function useT(): (key: TextKey, params?: Params) => string {
  const lang = useLocale();
  return useCallback((key: TextKey, params?: Params) => translateIn(lang, key, params), [lang]);
}

export function resolveLanguage(setting?: string): Lang {
  if (setting === 'en' || setting === 'de') return setting;
  let pref = 'en';
  try {
    pref = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
  } catch {
    pref = 'en';
  }
  return pref.toLowerCase().startsWith('de') ? 'de' : 'en';
}

export const dateLocale = (lang: string): string => (lang === 'de' ? 'de-DE' : 'en-US');

export function roleKey(role?: string): TextKey {
  return role === 'admin' ? 'role.admin' : role === 'mod' ? 'role.mod' : 'role.user';
}
