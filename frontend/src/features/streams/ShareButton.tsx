// The share button of the self panel: opens the picker; red and pressed
// while an own share runs. On a Mac it is shown disabled where the server
// offers sharing.
import { ScreenShare } from 'lucide-react';
import { isMacPlatform } from '../../app/theme';
import { useT } from '../../i18n/translate';
import { isConnected, useApp } from '../../app/appStore';
import { streamStore, useStreams } from './streamStore';
import { IconButton } from '../../ui/controls';

export const openPicker = () => streamStore.setState({ pickerOpen: true });

export function ShareButton() {
  const t = useT();
  const supported = useStreams((s) => s.supported);
  const active = useStreams((s) => s.myShares.some((m) => m.status !== 'error'));
  const offered = useApp((s) => isConnected(s.state) && s.state.limits.screen !== undefined && s.state.limits.screen !== null);
  if (supported) {
    return (
      <IconButton label={t('screen.share')} hint={t('screen.shareHint')} tone={active ? 'danger' : 'default'} pressed={active} onClick={openPicker}>
        <ScreenShare size={18} />
      </IconButton>
    );
  }
  if (isMacPlatform() && offered) {
    return (
      <IconButton label={t('screen.share')} hint={t('screen.unsupported')} disabled>
        <ScreenShare size={18} />
      </IconButton>
    );
  }
  return null;
}
