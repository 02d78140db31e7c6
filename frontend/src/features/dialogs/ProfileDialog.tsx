// The own nick, status and away state. Saving runs each change in turn and
// closes whatever their outcomes.
import { UserPen } from 'lucide-react';
import { useState } from 'react';
import { api } from '../../backend';
import { applyAway, changeNick } from '../../app/actions';
import { runWithToast } from '../../app/run';
import { useT } from '../../i18n/translate';
import { appStore, useApp } from '../../app/appStore';
import { Field, TextField } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';
import { SubmitFooter, SwitchRow } from './parts';

export function ProfileDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const self = useApp((s) => s.state.self);
  const [nick, setNick] = useState(self?.nick ?? '');
  const [status, setStatus] = useState(self?.status ?? '');
  const [away, setAway] = useState(!!self?.away);
  const [awayMsg, setAwayMsg] = useState(self?.awayMsg ?? '');
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await changeNick(nick);
      const cur = appStore.getState().state.self;
      const st = status.trim();
      if (st !== (cur?.status ?? '')) await runWithToast(() => api().SetStatus(st));
      const was = appStore.getState().state.self;
      if (away !== !!was?.away || (away && awayMsg !== (was?.awayMsg ?? ''))) applyAway(away, away ? awayMsg : '');
    } finally {
      setBusy(false);
      onClose();
    }
  };
  return (
    <ModalFrame
      name="profile"
      size="sm"
      tone="accent"
      icon={<UserPen size={16} />}
      title={t('self.editProfile')}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={<SubmitFooter submitLabel={t('common.save')} busy={busy} onCancel={onClose} />}
    >
      <Field label={t('self.nickname')} htmlFor="pf-nick">
        <TextField id="pf-nick" data-autofocus maxLength={32} value={nick} onChange={(e) => setNick(e.target.value)} />
      </Field>
      <Field label={t('self.status')} htmlFor="pf-status">
        <TextField id="pf-status" maxLength={128} placeholder={t('self.statusPlaceholder')} value={status} onChange={(e) => setStatus(e.target.value)} />
      </Field>
      <SwitchRow id="pf-away" label={t('self.away')} checked={away} onChange={setAway} />
      {away ? <TextField id="pf-away-msg" aria-label={t('self.awayPlaceholder')} maxLength={128} placeholder={t('self.awayPlaceholder')} value={awayMsg} onChange={(e) => setAwayMsg(e.target.value)} /> : null}
    </ModalFrame>
  );
}
