// One channel row of the tree: icon, name, badges, the talking mark of a folded
// subtree and the join button.
import { ChevronRight, Clock, Home, Lock, LogIn, MicOff, Music, Volume2, VolumeX } from 'lucide-react';
import { memo, useState } from 'react';
import { enterChannel, moveUserTo } from '../../app/actions';
import { useT } from '../../i18n/translate';
import type { Channel } from '../../backend/types';
import type { TreeNode } from '../../lib/channelTree';
import { appStore, isConnected } from '../../app/appStore';
import { useTalking } from './talkingStore';
import { Tip } from '../../ui/controls';

export interface ChannelRowProps {
  channel: Channel;
  ownCount: number;
  total: number;
  /** Only for a collapsed row: the subtree, for the talking mark. */
  subtree?: TreeNode;
  rowKey: string;
  isOwn: boolean;
  expanded: boolean;
  hasContent: boolean;
  /** The own user is somewhere in this subtree. */
  selfInside: boolean;
  tabbable: boolean;
  level: number;
  pos: number;
  size: number;
  top: number;
  height: number;
  onToggle: (id: number) => void;
  onFocusRow: (key: string) => void;
}

function subtreeSessions(n: TreeNode, out: number[] = []): number[] {
  for (const u of n.users) out.push(u.sid);
  for (const c of n.children) subtreeSessions(c, out);
  return out;
}

function TalkingInside({ node }: { node: TreeNode }) {
  const t = useT();
  const self = appStore.getState().state.self?.session;
  const talking = useTalking((s) => subtreeSessions(node).some((sid) => sid !== self && s.talking[sid]));
  return talking ? (
    <Tip label={t('channel.talkingInside')}>
      <span className="pulse-dot" role="img" aria-label={t('channel.talkingInside')} />
    </Tip>
  ) : null;
}

export const ChannelRow = memo(function ChannelRow(p: ChannelRowProps) {
  const t = useT();
  const c = p.channel;
  const [dropping, setDropping] = useState(false);
  const own = p.ownCount;
  const collapsed = p.hasContent && !p.expanded;
  const max = c.maxUsers ?? 0;
  let count: string | undefined;
  if (collapsed ? p.total > 0 : own > 0) count = String(collapsed ? p.total : own);
  if (max > 0) count = collapsed && p.total > own ? String(p.total) : `${own}/${max}`;
  const full = max > 0 && own >= max;
  const totalTip = collapsed && p.total > own ? t('channel.totalInside', { count: p.total }) : undefined;
  const join = () => void enterChannel(c.id);

  const onDrop = (e: React.DragEvent) => {
    setDropping(false);
    const uid = e.dataTransfer.getData('application/x-voxharbor-user');
    if (!uid) return;
    e.preventDefault();
    const app = appStore.getState();
    if (!isConnected(app.state)) return;
    const u = app.state.users.find((x) => x.uid === uid);
    if (!u) return;
    if (u.sid === app.state.self?.session) void enterChannel(c.id);
    else void moveUserTo(u.sid, c.id);
  };

  return (
    <div
      role="treeitem"
      aria-level={p.level}
      aria-posinset={p.pos}
      aria-setsize={p.size}
      aria-expanded={p.hasContent ? p.expanded : undefined}
      aria-selected={p.isOwn}
      aria-label={c.name}
      tabIndex={p.tabbable ? 0 : -1}
      data-key={p.rowKey}
      className={`tree-row channel-row ${p.isOwn ? 'own' : ''} ${dropping ? 'drop-target' : ''}`}
      style={{ position: 'absolute', top: 0, left: 0, right: 0, height: p.height, transform: `translateY(${p.top}px)`, paddingLeft: 4 + (p.level - 1) * 16 }}
      onFocus={() => p.onFocusRow(p.rowKey)}
      onDoubleClick={join}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          join();
        } else if (e.key === 'ArrowLeft' && p.expanded) {
          e.preventDefault();
          e.stopPropagation();
          p.onToggle(c.id);
        } else if (e.key === 'ArrowRight' && collapsed) {
          e.preventDefault();
          e.stopPropagation();
          p.onToggle(c.id);
        }
      }}
      onDragOver={(e) => {
        if (e.dataTransfer.types.includes('application/x-voxharbor-user')) {
          e.preventDefault();
          e.dataTransfer.dropEffect = 'move';
          if (!dropping) setDropping(true);
        }
      }}
      onDragLeave={() => setDropping(false)}
      onDrop={onDrop}
    >
      <button
        type="button"
        tabIndex={-1}
        className={`chevron ${p.hasContent ? '' : 'invisible'}`}
        aria-hidden
        onClick={(e) => {
          e.stopPropagation();
          p.onToggle(c.id);
        }}
        onDoubleClick={(e) => e.stopPropagation()}
      >
        <ChevronRight size={14} className={p.expanded ? 'rot90' : ''} />
      </button>
      {c.noVoice ? <VolumeX size={14} className="ch-icon" aria-hidden /> : <Volume2 size={14} className={`ch-icon ${p.isOwn ? 'accent' : ''}`} aria-hidden />}
      {/* The page's own tooltips, not native titles: they close as the row's
          menu opens and with the row, instead of covering the menu. */}
      {c.topic ? (
        <Tip label={c.topic}>
          <span className="ch-name">{c.name}</span>
        </Tip>
      ) : (
        <span className="ch-name">{c.name}</span>
      )}
      <span className="ch-badges">
        {c.default ? <Home size={12} aria-label={t('channel.default')} /> : null}
        {c.codec?.music ? <Music size={12} aria-label={t('channel.music')} /> : null}
        {!c.permanent ? <Clock size={12} aria-label={t('channel.temporary')} /> : null}
        {c.noVoice ? <MicOff size={12} aria-label={t('channel.noVoice')} /> : null}
        {c.hasPassword ? <Lock size={12} aria-label={t('channel.password')} /> : null}
      </span>
      {!p.isOwn ? (
        <Tip label={t('channel.join')} hint={t('channel.doubleClick')}>
          <button type="button" tabIndex={-1} className="join-btn" aria-label={t('channel.join')} onClick={(e) => (e.stopPropagation(), join())} onDoubleClick={(e) => e.stopPropagation()}>
            <LogIn size={13} />
          </button>
        </Tip>
      ) : null}
      {collapsed && p.subtree ? <TalkingInside node={p.subtree} /> : null}
      {collapsed && p.selfInside ? (
        <Tip label={t('channel.youAreHere')}>
          <span className="here-dot" role="img" aria-label={t('channel.youAreHere')} />
        </Tip>
      ) : null}
      {count !== undefined ? (
        totalTip ? (
          <Tip label={totalTip}>
            <span className={`ch-count ${full ? 'full' : ''}`}>{count}</span>
          </Tip>
        ) : (
          <span className={`ch-count ${full ? 'full' : ''}`}>{count}</span>
        )
      ) : null}
    </div>
  );
});
