// Asks once before voxharbor opens the microphone.
import { Mic } from 'lucide-react';
import { answerMicConsent, dismissMicConsent } from '../../app/actions';
import { useT } from '../../i18n/translate';
import { useUi } from '../../app/uiStore';
import { Button } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';

export function MicConsentDialog() {
  const t = useT();
  const ask = useUi((s) => s.micConsentAsk);
  if (!ask) return null;
  return (
    <ModalFrame
      name="consent"
      size="sm"
      tone="accent"
      icon={<Mic size={16} />}
      title={t('consent.title')}
      description={t('consent.body')}
      onClose={dismissMicConsent}
      footer={
        <>
          <Button variant="ghost" onClick={() => answerMicConsent(false)}>
            {t('consent.deny')}
          </Button>
          <Button variant="primary" data-autofocus onClick={() => answerMicConsent(true)}>
            {t('consent.allow')}
          </Button>
        </>
      }
    >
      <p className="modal-note">{t('consent.hint')}</p>
    </ModalFrame>
  );
}
