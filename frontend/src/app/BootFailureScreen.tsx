// The screen shown when the page could not reach the back end at start.
import { AlertTriangle } from 'lucide-react';
import { useT } from '../i18n/translate';
import { Button } from '../ui/controls';
import { WordMark } from '../ui/Logo';

export function BootFailureScreen({ error }: { error: string }) {
  const t = useT();
  return (
    <div className="boot-failure">
      <div className="boot-box" role="alert">
        <h1 className="boot-title">
          <AlertTriangle size={22} aria-hidden /> {t('boot.unavailableTitle')}
        </h1>
        <WordMark />
        <p>{t('boot.unavailableBody')}</p>
        <pre className="boot-error">{error}</pre>
        <Button variant="primary" onClick={() => window.location.reload()}>
          {t('boot.reload')}
        </Button>
      </div>
    </div>
  );
}
