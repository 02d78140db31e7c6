// The password of a protected channel, asked when joining it.
import { Lock } from 'lucide-react';
import { useState } from 'react';
import { joinChannelInner } from '../../app/actions';
import { errorText, isCancelled } from '../../i18n/errors';
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { Field, TextField } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';
import { SubmitFooter } from './parts';

export function JoinPasswordDialog({ channelId, onClose }: { channelId: number; onClose: () => void }) {
  const t = useT();
  const channel = useApp((s) => s.channelsById.get(channelId));
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string>();
  const [busy, setBusy] = useState(false);
  if (!channel) return null;
  const submit = async () => {
    if (!password || busy) return;
    setBusy(true);
    setError(undefined);
    try {
      await joinChannelInner(channelId, password);
      onClose();
    } catch (e) {
      if (!isCancelled(e)) setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalFrame
      name="join-password"
      size="sm"
      tone="accent"
      icon={<Lock size={16} />}
      title={t('join.passwordTitle', { name: channel.name })}
      description={t('join.passwordBody')}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={<SubmitFooter submitLabel={t('channel.join')} disabled={!password} busy={busy} onCancel={onClose} />}
    >
      <Field label={t('channel.passwordLabel')} htmlFor="join-password" error={error}>
        <TextField
          id="join-password"
          type="password"
          autoComplete="off"
          value={password}
          invalid={!!error}
          onChange={(e) => {
            setPassword(e.target.value);
            setError(undefined);
          }}
        />
      </Field>
    </ModalFrame>
  );
}
