// The text of an own share's error code, with the detail where it helps.
import { translate, type TextKey } from '../../i18n/translate';

const CODES: Record<string, TextKey> = {
  capture: 'screen.err.capture',
  source_gone: 'screen.err.source_gone',
  no_frames: 'screen.err.no_frames',
  publish: 'screen.err.publish',
  negotiation: 'screen.err.negotiation',
  server_ended: 'screen.err.server_ended',
  no_media: 'screen.err.no_media',
  upstream_lost: 'screen.err.upstream_lost',
};
const WITH_DETAIL = new Set(['capture', 'publish', 'negotiation']);

export function shareErrorText(code?: string, detail?: string): string {
  const key = code ? CODES[code] : undefined;
  if (!key) return detail || translate('screen.failed');
  const text = translate(key);
  return WITH_DETAIL.has(code!) && detail ? `${text} (${detail})` : text;
}
