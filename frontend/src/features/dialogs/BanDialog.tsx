// Banning a user for a time (or for good), optionally with the address.
import { Ban } from 'lucide-react';
import { useState } from 'react';
import { api } from '../../backend';
import { useT } from '../../i18n/translate';
import { Field } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';
import { SubmitFooter, SwitchRow, TextArea, useConnected, useTarget, useSubmit } from './parts';
import { banDurations, banRequest, DEFAULT_BAN_SEC } from './payloads';
import { Select } from '../../ui/KitSelect';

export function BanDialog({ uid, session, onClose }: { uid: string; session: number; onClose: () => void }) {
  const t = useT();
  const target = useTarget(uid, session);
  const connected = useConnected();
  const [reason, setReason] = useState('');
  const [durationSec, setDuration] = useState(DEFAULT_BAN_SEC);
  const [ip, setIp] = useState(false);
  const { busy, run } = useSubmit('toast.banFailed', onClose);
  if (!target) return null;
  const submit = () => {
    if (connected) void run(() => api().Ban(banRequest(target, { reason, durationSec, ip })));
  };
  return (
    <ModalFrame
      name="ban"
      size="sm"
      tone="danger"
      icon={<Ban size={16} />}
      title={t('ban.title', { nick: target.nick })}
      description={t('ban.body')}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={<SubmitFooter submitLabel={t('ban.confirm')} danger disabled={!connected} busy={busy} onCancel={onClose} />}
    >
      <Field label={t('mod.reason')} htmlFor="ban-reason">
        <TextArea id="ban-reason" rows={2} maxLength={256} value={reason} onChange={(e) => setReason(e.target.value)} />
      </Field>
      <Field label={t('ban.duration')} htmlFor="ban-duration">
        <Select
          id="ban-duration"
          className="text-field"
          label={t('ban.duration')}
          value={String(durationSec)}
          choices={banDurations.map((d) => ({ value: String(d.sec), label: t(d.label) }))}
          onChange={(v) => setDuration(Number(v))}
        />
      </Field>
      <SwitchRow id="ban-ip" label={t('ban.ip')} hint={t('ban.ipHint')} checked={ip} onChange={setIp} />
    </ModalFrame>
  );
}
