// The language the texts are shown in. Written only by main (at start) and
// AppRoot (from the settings).
import { createStore, useStore } from 'zustand';

export const localeStore = createStore<{ locale: 'en' | 'de' }>(() => ({ locale: 'en' }));
export const useLocale = (): 'en' | 'de' => useStore(localeStore, (s) => s.locale);
