// Poking a user with an optional message.
import { Hand } from 'lucide-react';
import { useState } from 'react';
import { api } from '../backend';
import { errorToast } from '../actions/run';
import { isCancelled } from '../i18n/errors';
import { useT } from '../i18n/translate';
import { TextField } from '../views/controls';
import { ModalFrame } from './ModalFrame';
import { SubmitFooter, useConnected, useTarget } from './parts';

export function PokeDialog({ uid, session, onClose }: { uid?: string; session?: number; onClose: () => void }) {
  const t = useT();
  const target = useTarget(uid, session);
  const connected = useConnected();
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  if (!target) return null;
  const submit = async () => {
    if (!connected || busy) return;
    setBusy(true);
    try {
      await api().Poke(target.sid, message.trim());
      onClose();
    } catch (e) {
      if (!isCancelled(e)) errorToast(e, 'toast.pokeFailed');
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalFrame
      name="poke"
      size="sm"
      tone="accent"
      icon={<Hand size={16} />}
      title={t('poke.title', { nick: target.nick })}
      description={t('poke.description')}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={<SubmitFooter submitLabel={t('poke.send')} disabled={!connected} busy={busy} onCancel={onClose} />}
    >
      <TextField id="poke-message" aria-label={t('poke.placeholder')} maxLength={256} placeholder={t('poke.placeholder')} value={message} onChange={(e) => setMessage(e.target.value)} />
    </ModalFrame>
  );
}
