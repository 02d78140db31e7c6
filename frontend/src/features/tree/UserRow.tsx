// One user row of the tree: avatar, nick, role and the marks for mute, away,
// whisper and volume.
import { Crown, Ear, HeadphoneOff, MicOff, Moon, Shield, VolumeX } from 'lucide-react';
import { memo } from 'react';
import { openDirectMessage } from '../../app/actions';
import type { UserView } from '../../backend/types';
import { useT } from '../../i18n/translate';
import { useTalking } from './talkingStore';
import { UserAvatar } from '../../app/UserAvatar';
import { Tip } from '../../ui/controls';
import { LiveBadge } from './LiveBadge';
import { countRender } from './renderCounts';

export interface UserRowProps {
  user: UserView;
  rowKey: string;
  isSelf: boolean;
  compact: boolean;
  tabbable: boolean;
  draggable: boolean;
  level: number;
  pos: number;
  size: number;
  top: number;
  height: number;
  onFocusRow: (key: string) => void;
}

export const UserRow = memo(function UserRow(p: UserRowProps) {
  if (__VH_TEST_HOOKS__) countRender(p.rowKey);
  const t = useT();
  const talk = useTalking((s) => s.talking[p.user.sid] ?? 0);
  const u = p.user;
  const open = () => {
    if (!p.isSelf) void openDirectMessage(u.uid, u.nick);
  };
  const sub = u.away ? u.awayMsg : u.status;
  const volumeOff = Math.abs((u.volume ?? 1) - 1) > 0.01;
  return (
    <div
      role="treeitem"
      aria-level={p.level}
      aria-posinset={p.pos}
      aria-setsize={p.size}
      aria-label={u.nick}
      tabIndex={p.tabbable ? 0 : -1}
      data-key={p.rowKey}
      className={`tree-row user-row ${p.isSelf ? 'self' : ''} ${talk === 1 ? 'talking' : talk === 2 ? 'whispering' : ''} ${u.away ? 'away' : ''}`}
      style={{ position: 'absolute', top: 0, left: 0, right: 0, height: p.height, transform: `translateY(${p.top}px)`, paddingLeft: 8 + (p.level - 1) * 16 }}
      draggable={p.draggable}
      onDragStart={(e) => {
        e.dataTransfer.setData('application/x-voxharbor-user', u.uid);
        e.dataTransfer.effectAllowed = 'move';
      }}
      onFocus={() => p.onFocusRow(p.rowKey)}
      onDoubleClick={open}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          open();
        }
      }}
    >
      <UserAvatar uid={u.uid} nick={u.nick} avatar={u.avatar} size={p.compact ? 16 : 20} talk={talk as 0 | 1 | 2} dimmed={u.away} />
      <span className="nick">{u.nick}</span>
      {u.role === 'admin' ? <Crown size={12} className="role-admin" aria-label={t('role.admin')} /> : u.role === 'mod' ? <Shield size={12} className="role-mod" aria-label={t('role.mod')} /> : null}
      {sub ? (
        <Tip label={sub}>
          <span className="user-sub">{sub}</span>
        </Tip>
      ) : null}
      <span className="row-marks">
        <LiveBadge sid={u.sid} own={p.isSelf} />
        {talk === 2 ? <Ear size={13} className="whisper" aria-label={t('user.whisperingToYou')} /> : null}
        {u.away ? <Moon size={13} aria-label={u.awayMsg ? t('user.awayWith', { msg: u.awayMsg }) : t('user.away')} /> : null}
        {!p.isSelf && u.localMuted ? <VolumeX size={13} aria-label={t('user.localMuted')} /> : null}
        {!p.isSelf && !u.localMuted && volumeOff ? (
          <Tip label={t('user.customVolume', { v: Math.round((u.volume ?? 1) * 100) })}>
            <span className="volume-mark">{Math.round((u.volume ?? 1) * 100)}%</span>
          </Tip>
        ) : null}
        {u.serverMuted ? <MicOff size={13} className="danger" aria-label={t('user.serverMuted')} /> : u.muted ? <MicOff size={13} aria-label={t('user.muted')} /> : null}
        {u.deaf ? <HeadphoneOff size={13} aria-label={t('user.deafened')} /> : null}
      </span>
    </div>
  );
});
