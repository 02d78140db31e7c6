// The settings pages in the overlay's order, without their components, so
// that the command palette lists them in that order without loading them.
export const SETTINGS_PAGE_IDS = ['audio', 'hotkeys', 'screen', 'notifications', 'appearance', 'identity', 'advanced'] as const;
export type SettingsPageId = (typeof SETTINGS_PAGE_IDS)[number];
