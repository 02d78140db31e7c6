// Editing the server: name, welcome message, user limit, default and AFK
// channels. Only changed members are sent.
import { Server } from 'lucide-react';
import { useMemo, useState } from 'react';
import { api } from '../../backend';
import { showToast } from '../../ui/toast';
import { translate, useT } from '../../i18n/translate';
import { buildChannelTree, flattenTree } from '../../lib/channelTree';
import { useApp } from '../../app/appStore';
import { Field, TextField } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';
import { MarkdownField, SubmitFooter, useSubmit } from './parts';
import { channelOptionLabel, serverEditChanges, serverFields, type ServerFields } from './payloads';
import { Select } from '../../ui/KitSelect';

export function ServerEditDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const server = useApp((s) => s.state.server);
  const channels = useApp((s) => s.state.channels);
  const [f, setF] = useState<ServerFields | undefined>(() => (server ? serverFields(server) : undefined));
  const { busy, run } = useSubmit('toast.serverEditFailed', onClose);
  const options = useMemo(
    () => flattenTree(buildChannelTree(channels, []), () => false).flatMap((r) => (r.type === 'channel' ? [{ id: r.node.channel.id, label: channelOptionLabel(r.node.channel.name, r.node.depth) }] : [])),
    [channels],
  );
  if (!server || !f) return null;
  const set = (part: Partial<ServerFields>) => setF((cur) => ({ ...cur!, ...part }));
  const submit = async () => {
    if (!f.name.trim() || busy) return;
    const changes = serverEditChanges(server, f);
    if (!changes) {
      onClose();
      return;
    }
    await run(
      () => api().EditServer(changes),
      () => showToast('success', translate('toast.serverSaved')),
    );
  };
  return (
    <ModalFrame
      name="server-edit"
      size="lg"
      tone="accent"
      icon={<Server size={16} />}
      title={t('server.edit')}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={<SubmitFooter submitLabel={t('common.save')} disabled={!f.name.trim()} busy={busy} onCancel={onClose} />}
    >
      <Field label={t('server.name')} htmlFor="srv-name">
        <TextField id="srv-name" data-autofocus maxLength={64} value={f.name} onChange={(e) => set({ name: e.target.value })} />
      </Field>
      <MarkdownField id="srv-welcome" label={t('server.welcomeMd')} rows={5} maxLength={8192} value={f.welcome} onChange={(v) => set({ welcome: v })} />
      <div className="modal-grid2">
        <Field label={t('server.maxUsers')} htmlFor="srv-max" hint={t('channel.maxUsersHint')}>
          <TextField id="srv-max" type="number" min={0} inputMode="numeric" value={f.maxUsers} onChange={(e) => set({ maxUsers: e.target.value })} />
        </Field>
        <Field label={t('server.defaultChannel')} htmlFor="srv-default">
          <Select
            id="srv-default"
            className="text-field"
            label={t('server.defaultChannel')}
            value={String(f.defaultChannel)}
            choices={options.map((o) => ({ value: String(o.id), label: o.label }))}
            onChange={(v) => set({ defaultChannel: Number(v) })}
          />
        </Field>
        <Field label={t('server.afkChannel')} htmlFor="srv-afk">
          <Select
            id="srv-afk"
            className="text-field"
            label={t('server.afkChannel')}
            value={String(f.afkChannel)}
            choices={[{ value: '0', label: t('common.none') }, ...options.map((o) => ({ value: String(o.id), label: o.label }))]}
            onChange={(v) => set({ afkChannel: Number(v) })}
          />
        </Field>
        <Field label={t('server.afkAfter')} htmlFor="srv-afk-after" hint={t('server.afkAfterHint')}>
          <TextField
            id="srv-afk-after"
            type="number"
            min={0}
            inputMode="numeric"
            value={f.afkMinutes}
            disabled={f.afkChannel === 0}
            onChange={(e) => set({ afkMinutes: e.target.value })}
          />
        </Field>
      </div>
    </ModalFrame>
  );
}
