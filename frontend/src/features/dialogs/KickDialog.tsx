// Kicking a user from the channel or from the server, with a reason.
import { Gavel, UserX } from 'lucide-react';
import { useState } from 'react';
import { api } from '../../backend';
import { useT } from '../../i18n/translate';
import { Field, TextField } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';
import { SubmitFooter, useConnected, useTarget, useSubmit } from './parts';
import { kickArgs } from './payloads';

export function KickDialog({ uid, session, fromServer, onClose }: { uid: string; session: number; fromServer: boolean; onClose: () => void }) {
  const t = useT();
  const target = useTarget(uid, session);
  const connected = useConnected();
  const [reason, setReason] = useState('');
  const { busy, run } = useSubmit('toast.kickFailed', onClose);
  if (!target) return null;
  const submit = () => {
    if (connected) void run(() => api().Kick(...kickArgs(target, fromServer, reason)));
  };
  return (
    <ModalFrame
      name="kick"
      size="sm"
      tone="danger"
      icon={fromServer ? <Gavel size={16} /> : <UserX size={16} />}
      title={t(fromServer ? 'kick.serverTitle' : 'kick.channelTitle', { nick: target.nick })}
      description={t(fromServer ? 'kick.serverBody' : 'kick.channelBody')}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={<SubmitFooter submitLabel={t('kick.confirm')} danger disabled={!connected} busy={busy} onCancel={onClose} />}
    >
      <Field label={t('mod.reason')} htmlFor="kick-reason" hint={t('mod.reasonHint')}>
        <TextField id="kick-reason" maxLength={256} value={reason} onChange={(e) => setReason(e.target.value)} />
      </Field>
    </ModalFrame>
  );
}
