// Creating and editing a channel: name, topic, password, user limit,
// lifetime, and under "more options" the description, voice quality and
// text-only switch. An edit sends only what changed.
import { Hash, Pencil } from 'lucide-react';
import { Slider } from 'radix-ui';
import { useState } from 'react';
import { api } from '../../backend';
import { errorToast } from '../../app/run';
import { errorText, isCancelled } from '../../i18n/errors';
import { useT } from '../../i18n/translate';
import { canEditChannel } from '../../lib/channelTree';
import { formatBitrate } from '../../lib/format';
import { useApp } from '../../app/appStore';
import { Field, TextField } from '../../ui/controls';
import { Segmented } from '../../ui/rows';
import { asSentence } from './format';
import { ModalFrame } from '../../ui/ModalFrame';
import { MarkdownField, SubmitFooter, SwitchRow } from './parts';
import { Select } from '../../ui/KitSelect';
import {
  CHANNEL_NAME_MAX,
  channelCreateRequest,
  channelEditChanges,
  channelFields,
  channelNameProblem,
  codecPresets,
  presetOf,
  type ChannelFields,
} from './payloads';

export type ChannelDialogProps = { mode: 'create'; parent: number; onClose: () => void } | { mode: 'edit'; channelId: number; onClose: () => void };

export function ChannelDialog(p: ChannelDialogProps) {
  const t = useT();
  const self = useApp((s) => s.state.self);
  const perms = self?.perms;
  const channel = useApp((s) => (p.mode === 'edit' ? s.channelsById.get(p.channelId) : undefined));
  const parent = useApp((s) => (p.mode === 'create' && p.parent ? s.channelsById.get(p.parent) : undefined));
  const [f, setF] = useState<ChannelFields>(() => channelFields(channel, perms));
  const [custom, setCustom] = useState(() => presetOf(f.codec) === 'custom');
  const [more, setMore] = useState(p.mode === 'edit');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string>();
  const set = (part: Partial<ChannelFields>) => setF((cur) => ({ ...cur, ...part }));
  if (p.mode === 'edit' && !channel) return null;

  const problem = channelNameProblem(f.name);
  const allowed = p.mode === 'create' ? !!(perms?.createTempChannel || perms?.manageChannels) : canEditChannel(self, channel!);
  const editingWithPassword = p.mode === 'edit' && !!channel?.hasPassword;

  const submit = async () => {
    if (problem || !allowed || busy) return;
    setBusy(true);
    setError(undefined);
    try {
      if (p.mode === 'create') await api().CreateChannel(channelCreateRequest(f, p.parent, perms));
      else {
        const changes = channelEditChanges(channel!, f, perms);
        if (changes) await api().EditChannel(changes);
      }
      p.onClose();
    } catch (e) {
      if (!isCancelled(e)) {
        setError(errorText(e));
        errorToast(e, p.mode === 'create' ? 'toast.channelCreateFailed' : 'toast.channelEditFailed');
      }
    } finally {
      setBusy(false);
    }
  };

  const title =
    p.mode === 'edit' ? t('channel.editTitle', { name: channel!.name }) : parent ? t('channel.createSubIn', { name: parent.name }) : t('channel.create');
  const preset = custom ? 'custom' : presetOf(f.codec);
  const presetHint = codecPresets.find((c) => c.id === preset);
  return (
    <ModalFrame
      name="channel"
      size="lg"
      tone="accent"
      icon={p.mode === 'edit' ? <Pencil size={16} /> : <Hash size={16} />}
      title={title}
      onClose={p.onClose}
      onSubmit={() => void submit()}
      footer={
        <SubmitFooter
          error={error}
          submitLabel={t(p.mode === 'create' ? 'channel.createButton' : 'common.save')}
          disabled={!!problem || !allowed}
          busy={busy}
          onCancel={p.onClose}
        />
      }
    >
      <Field label={t('channel.name')} htmlFor="ch-name" error={problem && f.name !== '' ? t(problem) : undefined}>
        <TextField
          id="ch-name"
          data-autofocus
          maxLength={CHANNEL_NAME_MAX * 2}
          placeholder={t('channel.namePlaceholder')}
          value={f.name}
          invalid={!!problem && f.name !== ''}
          onChange={(e) => set({ name: e.target.value })}
        />
      </Field>
      <Field label={t('channel.topic')} htmlFor="ch-topic">
        <TextField id="ch-topic" maxLength={256} placeholder={t('channel.topicPlaceholder')} value={f.topic} onChange={(e) => set({ topic: e.target.value })} />
      </Field>
      <div className="modal-grid2">
        <Field label={t('channel.passwordLabel')} htmlFor="ch-password" hint={t(editingWithPassword ? 'channel.passwordKeep' : 'channel.passwordHint')}>
          <TextField
            id="ch-password"
            type="password"
            autoComplete="new-password"
            value={f.password}
            disabled={f.removePassword}
            onChange={(e) => set({ password: e.target.value })}
          />
        </Field>
        <Field label={t('channel.maxUsers')} htmlFor="ch-max" hint={t('channel.maxUsersHint')}>
          <TextField id="ch-max" type="number" min={0} max={999} inputMode="numeric" value={f.maxUsers} onChange={(e) => set({ maxUsers: e.target.value })} />
        </Field>
      </div>
      {editingWithPassword ? <SwitchRow id="ch-remove-password" label={t('channel.removePassword')} checked={f.removePassword} onChange={(v) => set({ removePassword: v })} /> : null}
      {perms?.manageChannels ? (
        <div className="field">
          <span className="field-label">{t('channel.lifetime')}</span>
          <Segmented
            label={t('channel.lifetime')}
            segments={[
              { value: 'temporary', label: t('channel.temporary') },
              { value: 'permanent', label: t('channel.permanent') },
            ]}
            value={f.permanent ? 'permanent' : 'temporary'}
            onChange={(v) => set({ permanent: v === 'permanent' })}
          />
          <span className="field-hint">{t(f.permanent ? 'channel.permanentHint' : 'channel.temporaryHint')}</span>
        </div>
      ) : p.mode === 'create' ? (
        <p className="modal-note">{t('channel.temporaryHint')}</p>
      ) : null}
      {p.mode === 'create' ? <SwitchRow id="ch-join" label={t('channel.joinAfter')} checked={f.join} onChange={(v) => set({ join: v })} /> : null}
      <button type="button" className="link-button" aria-expanded={more} onClick={() => setMore((v) => !v)}>
        {t(more ? 'channel.fewerOptions' : 'channel.moreOptions')}
      </button>
      {more ? (
        <>
          <MarkdownField
            id="ch-desc"
            label={t('channel.descriptionMd')}
            rows={4}
            maxLength={8192}
            placeholder={t('channel.descPlaceholder')}
            value={f.desc}
            onChange={(v) => set({ desc: v })}
          />
          <Field label={t('channel.quality')} htmlFor="ch-quality" hint={(presetHint ? asSentence(t(presetHint.hint)) + ' ' : '') + t('channel.qualityHint')}>
            <Select
              id="ch-quality"
              className="text-field"
              label={t('channel.quality')}
              value={preset}
              choices={[
                ...codecPresets.map((c) => ({ value: c.id, label: t(c.label) + ' · ' + formatBitrate(c.bitrate), title: t(c.hint) })),
                { value: 'custom', label: t('codec.custom'), title: formatBitrate(f.codec.bitrate) },
              ]}
              onChange={(v) => {
                const next = codecPresets.find((c) => c.id === v);
                if (next) {
                  setCustom(false);
                  set({ codec: { bitrate: next.bitrate, music: next.music } });
                } else setCustom(true);
              }}
            />
          </Field>
          {preset === 'custom' ? (
            <div className="modal-box">
              <div className="row between">
                <span className="field-label">{t('codec.bitrate')}</span>
                <output className="small">{formatBitrate(f.codec.bitrate)}</output>
              </div>
              <Slider.Root
                className="slider"
                min={8}
                max={256}
                step={4}
                value={[Math.round(f.codec.bitrate / 1000)]}
                onValueChange={([v]) => set({ codec: { ...f.codec, bitrate: v * 1000 } })}
              >
                <Slider.Track className="slider-track">
                  <Slider.Range className="slider-range" />
                </Slider.Track>
                <Slider.Thumb className="slider-thumb" aria-label={t('codec.bitrate')} />
              </Slider.Root>
              <SwitchRow id="ch-stereo" label={t('codec.stereoMusic')} hint={t('codec.stereoMusicHint')} checked={f.codec.music} onChange={(v) => set({ codec: { ...f.codec, music: v } })} />
            </div>
          ) : null}
          <SwitchRow id="ch-novoice" label={t('channel.noVoiceLabel')} hint={t('channel.noVoiceHint')} checked={f.noVoice} onChange={(v) => set({ noVoice: v })} />
        </>
      ) : null}
    </ModalFrame>
  );
}
