// The server's certificate changed: the user trusts the new one or cancels
// (which disconnects).
import { ShieldAlert } from 'lucide-react';
import { useState } from 'react';
import { api } from '../../backend';
import { errorToast } from '../../app/run';
import { isCancelled } from '../../i18n/errors';
import { useT } from '../../i18n/translate';
import { patch } from '../../app/patch';
import { uiStore, useUi } from '../../app/uiStore';
import { Button } from '../../ui/controls';
import { fingerprintGroups } from './format';
import { ModalFrame } from '../../ui/ModalFrame';

function cancelPrompt(): void {
  patch(uiStore, { cert: undefined });
  Promise.resolve()
    .then(() => api().Disconnect())
    .catch(() => undefined);
}

export function CertificatePrompt() {
  const cert = useUi((s) => s.cert);
  return cert ? <Prompt key={cert.address + cert.newFp} cert={cert} /> : null;
}

function Prompt({ cert }: { cert: { address: string; oldFp: string; newFp: string } }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const trust = async () => {
    setBusy(true);
    try {
      await api().TrustCertificate(cert.address, cert.newFp);
      if (uiStore.getState().cert === cert) patch(uiStore, { cert: undefined });
    } catch (e) {
      if (!isCancelled(e)) errorToast(e, 'toast.trustFailed');
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalFrame
      name="cert"
      size="md"
      tone="danger"
      icon={<ShieldAlert size={16} />}
      title={t('cert.title')}
      description={t('cert.body', { address: cert.address })}
      onClose={cancelPrompt}
      footer={
        <>
          <Button variant="danger" busy={busy} onClick={() => void trust()}>
            {t('cert.trust')}
          </Button>
          <Button variant="primary" data-autofocus onClick={cancelPrompt}>
            {t('cert.cancel')}
          </Button>
        </>
      }
    >
      <dl className="fp-list">
        <dt>{t('cert.old')}</dt>
        <dd>{fingerprintGroups(cert.oldFp)}</dd>
        <dt>{t('cert.new')}</dt>
        <dd className="fp-new">{fingerprintGroups(cert.newFp)}</dd>
      </dl>
      <p className="modal-danger-note">{t('cert.advice')}</p>
    </ModalFrame>
  );
}
