// Poking a user with an optional message.
import { Hand } from 'lucide-react';
import { useState } from 'react';
import { api } from '../../backend';
import { useT } from '../../i18n/translate';
import { TextField } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';
import { SubmitFooter, useConnected, useTarget, useSubmit } from './parts';

export function PokeDialog({ uid, session, onClose }: { uid?: string; session?: number; onClose: () => void }) {
  const t = useT();
  const target = useTarget(uid, session);
  const connected = useConnected();
  const [message, setMessage] = useState('');
  const { busy, run } = useSubmit('toast.pokeFailed', onClose);
  if (!target) return null;
  const submit = () => {
    if (connected) void run(() => api().Poke(target.sid, message.trim()));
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
