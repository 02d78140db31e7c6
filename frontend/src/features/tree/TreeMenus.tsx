// The tree's context menus: the tree's background, a channel and a user.
import { ContextMenu, Slider } from 'radix-ui';
import { RotateCcw } from 'lucide-react';
import { useEffect, useState } from 'react';
import {
  commitUserVolume, copyToClipboard, enterChannel, moveUserTo, openDirectMessage, previewVolume, switchLocalMute, toggleAway,
} from '../../app/actions';
import { runWithToast } from '../../app/run';
import { api } from '../../backend';
import type { Channel, UserView } from '../../backend/types';
import { useT } from '../../i18n/translate';
import { canEditChannel, permsOver } from '../../lib/channelTree';
import { appStore, useApp } from '../../app/appStore';
import { ui } from '../../app/uiStore';

const Item = ContextMenu.Item;

export function TreeMenu() {
  const t = useT();
  const perms = useApp((s) => s.state.self?.perms);
  const can = perms?.createTempChannel || perms?.manageChannels;
  return can ? (
    <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'channelCreate', parent: 0 })}>
      {t('channel.create')}
    </Item>
  ) : (
    <ContextMenu.Label className="menu-label">{t('channel.noCreatePerm')}</ContextMenu.Label>
  );
}

export function ChannelMenu({ channel }: { channel: Channel }) {
  const t = useT();
  const self = useApp((s) => s.state.self);
  const perms = self?.perms ?? {};
  const isOwn = self?.channel === channel.id;
  const editable = canEditChannel(self, channel);
  return (
    <>
      <ContextMenu.Label className="menu-title">{channel.name}</ContextMenu.Label>
      {!isOwn ? (
        <Item className="menu-item" onSelect={() => void enterChannel(channel.id)}>
          {t('channel.join')}
          <span className="menu-shortcut">{t('channel.doubleClick')}</span>
        </Item>
      ) : null}
      {perms.createTempChannel || perms.manageChannels ? (
        <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'channelCreate', parent: channel.id })}>
          {t('channel.createSub')}
        </Item>
      ) : null}
      {editable ? (
        <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'channelEdit', channelId: channel.id })}>
          {t('channel.edit')}
        </Item>
      ) : null}
      {perms.manageChannels && !channel.default ? (
        <Item className="menu-item" onSelect={() => void runWithToast(() => api().EditChannel({ id: channel.id, default: true }), { success: 'toast.defaultSet' })}>
          {t('channel.setDefault')}
        </Item>
      ) : null}
      <Item className="menu-item" onSelect={() => void copyToClipboard(channel.name, 'copy.channelName')}>
        {t('channel.copyName')}
      </Item>
      {editable && !channel.default ? (
        <>
          <ContextMenu.Separator className="menu-sep" />
          <Item className="menu-item danger" onSelect={() => ui.openDialog({ kind: 'channelDelete', channelId: channel.id })}>
            {t('channel.delete')}
          </Item>
        </>
      ) : null}
    </>
  );
}

function UserVolumeSlider({ user }: { user: UserView }) {
  const t = useT();
  const [shown, setShown] = useState(false);
  const [value, setValue] = useState(Math.round((user.volume ?? 1) * 100));
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    const r = requestAnimationFrame(() => setShown(true));
    return () => cancelAnimationFrame(r);
  }, []);
  useEffect(() => {
    if (!dragging) setValue(Math.round((user.volume ?? 1) * 100));
  }, [user.volume, dragging]);
  const stop = (e: React.KeyboardEvent | React.PointerEvent) => e.stopPropagation();
  return (
    <div className="volume-slider" onKeyDown={(e) => ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End'].includes(e.key) && stop(e)} onPointerDown={stop}>
      <div className="row between small">
        <span>{t('user.volume')}</span>
        <span className="row gap4">
          {value}%
          {value !== 100 ? (
            <button
              type="button"
              className="icon-btn icon-btn-xs"
              aria-label={t('user.resetVolume')}
              title={t('user.resetVolume')}
              onClick={() => {
                setValue(100);
                commitUserVolume(user.uid, 1);
              }}
            >
              <RotateCcw size={12} />
            </button>
          ) : null}
        </span>
      </div>
      {shown ? (
        <Slider.Root
          className="slider"
          min={0}
          max={200}
          step={5}
          value={[value]}
          aria-label={t('user.volume')}
          onValueChange={([v]) => {
            setDragging(true);
            setValue(v);
            previewVolume(user.uid, v / 100);
          }}
          onValueCommit={([v]) => {
            setDragging(false);
            commitUserVolume(user.uid, v / 100);
          }}
        >
          <Slider.Track className="slider-track">
            <Slider.Range className="slider-range" />
          </Slider.Track>
          <Slider.Thumb className="slider-thumb" />
        </Slider.Root>
      ) : (
        <div style={{ height: 20 }} />
      )}
    </div>
  );
}

export function UserMenu({ user }: { user: UserView }) {
  const t = useT();
  const self = useApp((s) => s.state.self);
  const defaultChannel = useApp((s) => s.state.channels.find((c) => c.default)?.id ?? s.state.server?.defaultChannel);
  const live = useApp((s) => s.state.users.find((u) => u.sid === user.sid)) ?? user;
  const isSelf = live.sid === self?.session;
  const p = permsOver(self, live);
  const moderation = !isSelf && (p.move || p.kick || p.ban || p.serverMute || p.manageRoles);
  return (
    <>
      <ContextMenu.Label className="menu-title">{live.nick}</ContextMenu.Label>
      {isSelf ? (
        <>
          <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'nick' })}>
            {t('self.editProfile')}
          </Item>
          <Item className="menu-item" onSelect={() => toggleAway()}>
            {t(self?.away ? 'self.back' : 'self.setAway')}
          </Item>
        </>
      ) : (
        <>
          <Item className="menu-item" onSelect={() => void openDirectMessage(live.uid, live.nick)}>
            {t('user.sendMessage')}
          </Item>
          <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'poke', uid: live.uid, session: live.sid })}>
            {t('user.poke')}
          </Item>
          <ContextMenu.Separator className="menu-sep" />
          <UserVolumeSlider user={live} />
          <ContextMenu.CheckboxItem className="menu-item" checked={!!live.localMuted} onSelect={(e) => (e.preventDefault(), switchLocalMute(live.uid, !live.localMuted))}>
            <ContextMenu.ItemIndicator className="menu-check">✓</ContextMenu.ItemIndicator>
            {t('user.muteLocally')}
          </ContextMenu.CheckboxItem>
        </>
      )}
      <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'userInfo', uid: live.uid, session: live.sid })}>
        {t('user.connectionInfo')}
      </Item>
      {moderation ? (
        <>
          <ContextMenu.Separator className="menu-sep" />
          <ContextMenu.Label className="menu-label">{t('user.moderation')}</ContextMenu.Label>
          {p.move && live.ch !== self?.channel ? (
            <Item className="menu-item" onSelect={() => void moveUserTo(live.sid, self!.channel)}>
              {t('user.moveHere')}
            </Item>
          ) : null}
          {p.serverMute ? (
            <Item className="menu-item" onSelect={() => void runWithToast(() => api().ServerMute(live.sid, !live.serverMuted), { error: 'toast.serverMuteFailed' })}>
              {t(live.serverMuted ? 'user.serverUnmute' : 'user.serverMute')}
            </Item>
          ) : null}
          {p.manageRoles ? (
            <ContextMenu.Sub>
              <ContextMenu.SubTrigger className="menu-item">{t('user.setRole')} ›</ContextMenu.SubTrigger>
              <ContextMenu.Portal>
                <ContextMenu.SubContent className="menu">
                  <ContextMenu.RadioGroup
                    value={live.role ?? 'user'}
                    onValueChange={(role) => void runWithToast(() => api().SetRole(live.uid, role), { success: 'toast.roleChanged', error: 'toast.roleFailed' })}
                  >
                    {(['user', 'mod', 'admin'] as const).map((r) => (
                      <ContextMenu.RadioItem key={r} className="menu-item" value={r}>
                        <ContextMenu.ItemIndicator className="menu-check">●</ContextMenu.ItemIndicator>
                        {t(('role.' + r) as 'role.user')}
                      </ContextMenu.RadioItem>
                    ))}
                  </ContextMenu.RadioGroup>
                </ContextMenu.SubContent>
              </ContextMenu.Portal>
            </ContextMenu.Sub>
          ) : null}
          {p.kick && live.ch !== defaultChannel ? (
            <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'kick', uid: live.uid, session: live.sid, fromServer: false })}>
              {t('user.kickChannel')}
            </Item>
          ) : null}
          {p.kick ? (
            <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'kick', uid: live.uid, session: live.sid, fromServer: true })}>
              {t('user.kickServer')}
            </Item>
          ) : null}
          {p.ban ? (
            <Item className="menu-item danger" onSelect={() => ui.openDialog({ kind: 'ban', uid: live.uid, session: live.sid })}>
              {t('user.ban')}
            </Item>
          ) : null}
        </>
      ) : null}
      <ContextMenu.Separator className="menu-sep" />
      <Item className="menu-item" onSelect={() => void copyToClipboard(live.nick, 'copy.nickname')}>
        {t('user.copyNick')}
      </Item>
      <Item className="menu-item" onSelect={() => void copyToClipboard(live.uid, 'copy.uid')}>
        {t('user.copyUid')}
      </Item>
    </>
  );
}

void appStore;
