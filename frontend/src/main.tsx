import '@fontsource-variable/inter';
import './styles.css';
import { createRoot } from 'react-dom/client';
import { boot, bootErrorText } from './boot';
import { resolveLanguage } from './i18n/translate';
import { localeStore } from './stores/smallStores';
import { installStreamKeys } from './streams/fullscreen';
import { AppRoot } from './views/AppRoot';
import { BootFailureScreen } from './views/BootFailureScreen';

localeStore.setState({ locale: resolveLanguage() });
// F and Escape of the stream tiles listen before every other key handler.
installStreamKeys();
const root = createRoot(document.getElementById('root')!);

boot().then(
  () => root.render(<AppRoot />),
  (e) => {
    console.error('voxharbor: init failed', e);
    root.render(<BootFailureScreen error={bootErrorText(e)} />);
  },
);
