// Hotkeys: global bindings, whisper lists and the window shortcuts.
import { Ear, Trash2 } from 'lucide-react';
import { runWithToast } from '../../app/run';
import { isMacPlatform } from '../../app/theme';
import { showToast } from '../../ui/toast';
import { api } from '../../backend';
import { useT } from '../../i18n/translate';
import { isConnected, useApp } from '../../app/appStore';
import type { Hotkeys, WhisperBinding } from '../../app/settings';
import { editSettings } from '../../app/settingsSync';
import { Button, Kbd } from '../../ui/controls';
import { BindingEditor, CaptureIndicator, useConflictIndex, useKeyNames } from './BindingEditor';
import { conflictsOf } from './conflicts';
import { MultiSelect } from './MultiSelect';
import { Banner, Card, CommitField, Row, Select, SwitchRow, type Choice } from '../../ui/rows';
import { useCapture } from './useCapture';
import { channelIds, channelOptions, channelSummary, toggled, userOptions, userSummary } from './whisperTargets';
import { MAX_WHISPERS, newWhisperList } from './whispers';

export function HotkeyPermissionNotice() {
  const t = useT();
  const hk = useApp((s) => s.info?.hotkeys as { needsPermission?: boolean; hint?: string } | undefined);
  if (!hk?.needsPermission) return null;
  return (
    <Banner tone="warning" title={t('hotkeys.permissionTitle')} body={hk.hint || t('hotkeys.permissionBody')}>
      <Button onClick={() => void runWithToast(() => api().RequestHotkeyPermission())}>{t('hotkeys.grant')}</Button>
    </Banner>
  );
}

type ListKey = 'pushToTalk' | 'toggleMute' | 'toggleDeafen' | 'toggleAway' | 'screenStop';

export function ActionRow({ list, label, hint }: { list: ListKey; label: 'audio.mode.ptt' | 'hotkeys.toggleMute' | 'hotkeys.toggleDeafen' | 'hotkeys.toggleAway' | 'hotkeys.screenStop'; hint: Parameters<ReturnType<typeof useT>>[0] }) {
  const t = useT();
  const b = useApp((s) => (s.settings.hotkeys as Hotkeys)[list]);
  return (
    <Row label={t(label)} hint={t(hint)}>
      <BindingEditor own={t(label)} label={t(label)} bindings={b} onChange={(v) => editSettings((s) => void (s.hotkeys[list] = v))} />
    </Row>
  );
}

function WhisperKey({ index }: { index: number }) {
  const t = useT();
  const keys = useApp((s) => s.settings.hotkeys.whispers[index]?.binding.keys ?? []);
  const name = useApp((s) => s.settings.hotkeys.whispers[index]?.name as string | undefined);
  const idx = useConflictIndex();
  const cap = useCapture();
  const caps = useKeyNames(keys);
  const own = name || t('whisper.defaultName', { n: index + 1 });
  const capture = async () => {
    const b = await cap.start();
    if (!b) return;
    const others = conflictsOf(idx, b.keys, keys.length ? own : '\u0000');
    if (others.length) showToast('warning', t('hotkeys.conflict', { actions: others.join(', ') }));
    editSettings((s) => {
      const w = s.hotkeys.whispers[index];
      if (w) w.binding = b;
    });
  };
  if (cap.capturing) return <CaptureIndicator onCancel={cap.cancel} />;
  return (
    <>
      {keys.length ? (
        <>
          <Button variant="ghost" title={t('whisper.rebind')} onClick={() => void capture()}>
            <Kbd>{caps}</Kbd>
          </Button>
          <Button variant="ghost" onClick={() => editSettings((s) => void (s.hotkeys.whispers[index] && (s.hotkeys.whispers[index].binding = { keys: [] })))}>
            {t('whisper.clearKey')}
          </Button>
        </>
      ) : (
        <Button variant="ghost" onClick={() => void capture()}>
          {t('whisper.setKey')}
        </Button>
      )}
      {cap.hint ? <span className="settings-row-hint warning">{t(cap.hint)}</span> : null}
    </>
  );
}

/** The channels, users and scope of list `index`. */
function WhisperTargets({ index, edit }: { index: number; edit: (f: (w: WhisperBinding) => void) => void }) {
  const t = useT();
  const w = useApp((s) => s.settings.hotkeys.whispers[index]);
  const channels = useApp((s) => s.state.channels);
  const users = useApp((s) => s.state.users);
  const selfSession = useApp((s) => s.state.self?.session);
  const address = useApp((s) => (isConnected(s.state) ? s.state.conn.address : ''));
  if (!w) return null;
  const chosen = channelIds(w.channels);
  const server = typeof w.server === 'string' ? w.server : '';
  const idOf = (part: string) => `wl-${index}-${part}`;
  const scopeChoices: Choice[] = [
    { value: '', label: t('whisper.anyServer'), disabled: chosen.length > 0 },
    { value: 'server', label: server || address || t('whisper.thisServer'), disabled: !address && !server },
  ];
  return (
    <>
      <Row label={t('whisper.channels')} id={idOf('channels')}>
        <MultiSelect
          id={idOf('channels')}
          label={t('whisper.channels')}
          summary={channelSummary(channels, chosen, t('whisper.noChannels'))}
          options={channelOptions(channels, chosen, t('whisper.unknown'))}
          selected={chosen.map(String)}
          onToggle={(v, on) =>
            edit((x) => {
              x.channels = toggled(channelIds(x.channels), Number(v), on);
              // Channel ids mean something on one server only: tie the list to this one.
              if (x.channels.length && !x.server && address) x.server = address;
            })
          }
        />
      </Row>
      <Row label={t('whisper.users')} id={idOf('users')}>
        <MultiSelect
          id={idOf('users')}
          label={t('whisper.users')}
          summary={userSummary(users, w.uids, t('whisper.noUsers'))}
          options={userOptions(users, selfSession, w.uids, t('whisper.offline'))}
          selected={w.uids}
          onToggle={(v, on) => edit((x) => void (x.uids = toggled(x.uids, v, on)))}
        />
      </Row>
      <Row
        label={t('whisper.scope')}
        id={idOf('scope')}
        hint={chosen.length ? server ? t('whisper.scopeChannelsHint') : <span className="warning">{t('whisper.scopeChannelsWarn')}</span> : undefined}
      >
        <Select
          id={idOf('scope')}
          label={t('whisper.scope')}
          value={server ? 'server' : ''}
          choices={scopeChoices}
          onChange={(v) => edit((x) => void (x.server = v === 'server' ? (typeof x.server === 'string' && x.server) || address : ''))}
        />
      </Row>
    </>
  );
}

function WhisperListEditor({ index }: { index: number }) {
  const t = useT();
  const w = useApp((s) => s.settings.hotkeys.whispers[index]);
  if (!w) return null;
  const edit = (f: (w: WhisperBinding) => void) =>
    editSettings((s) => {
      const x = s.hotkeys.whispers[index];
      if (x) f(x);
    });
  const noTargets = !w.channels.length && !w.uids.length && !w.parentChannel;
  return (
    <div className="whisper-list">
      <div className="whisper-head">
        <Ear size={16} />
        <CommitField label={t('whisper.name')} value={String(w.name ?? '')} allowEmpty maxLength={40} placeholder={t('whisper.namePlaceholder')} onCommit={(v) => edit((x) => void (x.name = v))} />
        <WhisperKey index={index} />
        <Button variant="ghost" aria-label={t('whisper.delete')} title={t('whisper.delete')} onClick={() => editSettings((s) => void s.hotkeys.whispers.splice(index, 1))}>
          <Trash2 size={14} />
        </Button>
      </div>
      <WhisperTargets index={index} edit={edit} />
      <SwitchRow label={t('whisper.subchannels')} checked={!!w.subchannels} disabled={!w.channels.length} onChange={(v) => edit((x) => void (x.subchannels = v))} />
      <SwitchRow label={t('whisper.parent')} hint={t('whisper.parentHint')} checked={!!w.parentChannel} onChange={(v) => edit((x) => void (x.parentChannel = v))} />
      {noTargets ? <p className="settings-card-hint warning">{t('whisper.noTargets')}</p> : null}
    </div>
  );
}

const IN_APP: [Parameters<ReturnType<typeof useT>>[0], string[]][] = [
  ['palette.title', ['Mod', 'K']],
  ['self.mute', ['Mod', 'Shift', 'M']],
  ['self.deafen', ['Mod', 'Shift', 'D']],
  ['settings.title', ['Mod', ',']],
  ['hotkeys.prevTab', ['Alt', '↑']],
  ['hotkeys.nextTab', ['Alt', '↓']],
  ['hotkeys.editLast', ['↑']],
  ['hotkeys.cancelReply', ['Esc']],
  ['hotkeys.streamFullscreen', ['F']],
  ['hotkeys.streamExitFullscreen', ['Esc']],
];

const MAC_CAPS: Record<string, string> = { Mod: '⌘', Shift: '⇧', Alt: '⌥' };

export function HotkeysPage() {
  const t = useT();
  const whispers = useApp((s) => s.settings.hotkeys.whispers);
  const mac = isMacPlatform();
  const cap = (k: string) => (mac ? (MAC_CAPS[k] ?? k) : k === 'Mod' ? 'Ctrl' : k);
  return (
    <>
      <HotkeyPermissionNotice />
      <Card title={t('hotkeys.global')} hint={t('hotkeys.globalHint')}>
        <ActionRow list="pushToTalk" label="audio.mode.ptt" hint="hotkeys.pttHint" />
        <ActionRow list="toggleMute" label="hotkeys.toggleMute" hint="hotkeys.toggleMuteHint" />
        <ActionRow list="toggleDeafen" label="hotkeys.toggleDeafen" hint="hotkeys.toggleDeafenHint" />
        <ActionRow list="toggleAway" label="hotkeys.toggleAway" hint="hotkeys.toggleAwayHint" />
      </Card>
      <Card title={t('whisper.title')} hint={t('whisper.description', { max: MAX_WHISPERS })}>
        <div className="settings-card-action">
          <Button disabled={whispers.length >= MAX_WHISPERS} onClick={() => editSettings((s) => void s.hotkeys.whispers.push(newWhisperList(s.hotkeys.whispers, (n) => t('whisper.defaultName', { n }))))}>
            {t('whisper.add')}
          </Button>
        </div>
        {whispers.length === 0 ? <p className="settings-card-hint">{t('whisper.empty')}</p> : whispers.map((w, i) => <WhisperListEditor key={String(w.id ?? i)} index={i} />)}
      </Card>
      <Card title={t('hotkeys.inApp')} hint={t('hotkeys.inAppHint')}>
        <table className="settings-table">
          <tbody>
            {IN_APP.map(([k, keys]) => (
              <tr key={k}>
                <td>{t(k)}</td>
                <td>
                  {keys.map((x) => (
                    <Kbd key={x}>{cap(x)}</Kbd>
                  ))}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </Card>
    </>
  );
}
