// The page's entry: fonts and styles, the language, the stream keys, then the
// application or the boot failure screen once boot settles.
import '@fontsource-variable/inter';
import './styles.css';
import './toasts.css';
import { createRoot } from 'react-dom/client';
import { boot, bootErrorText } from './boot';
import { loadLanguage, resolveLanguage } from '../i18n/translate';
import { localeStore } from '../i18n/locale';
import { installStreamKeys } from '../features/streams/fullscreen';
import { AppRoot } from './AppRoot';
import { BootFailureScreen } from './BootFailureScreen';

const lang = resolveLanguage();
localeStore.setState({ locale: lang });
const texts = loadLanguage(lang).catch((e) => console.error('voxharbor: texts failed to load', e));
// F and Escape of the stream tiles listen before every other key handler.
installStreamKeys();
const root = createRoot(document.getElementById('root')!);

boot().then(
  () => texts.then(() => root.render(<AppRoot />)),
  (e) => {
    console.error('voxharbor: init failed', e);
    void texts.then(() => root.render(<BootFailureScreen error={bootErrorText(e)} />));
  },
);
