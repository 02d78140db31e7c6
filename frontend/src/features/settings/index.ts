// What the other features may use of the settings: the microphone's level
// sample and the screen share quality presets.
export { meter } from './meter';
export { PRESETS } from './ScreenPage';
