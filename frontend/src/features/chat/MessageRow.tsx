// One message of the list: group head or compact row, reply line, text,
// attachments, reactions and the hover toolbar.
import { Clock, Download, FileText, Trash2 } from 'lucide-react';
import { memo, useEffect, useRef, useState } from 'react';
import { api } from '../../backend';
import type { Attachment, ChatMessage } from '../../backend/types';
import { openLink, saveAttachmentAs } from '../../app/actions';
import { useT } from '../../i18n/translate';
import { formatBytes, formatDate, formatTime } from '../../lib/format';
import { nickColour } from '../../lib/color';
import { useLocale } from '../../i18n/locale';
import { ui } from '../../app/uiStore';
import { UserAvatar } from '../../app/UserAvatar';
import { Tip } from '../../ui/controls';
import { ChatMarkdown } from './ChatMarkdown';
import { chatPlainText, parseChatText } from './chatText';
import type { MessageItem } from './chatItems';
import { MessageActions } from './MessageActions';
import { ReactionBar } from './ReactionBar';
import type { RowContext } from './rowContext';

function ImagePreview({ a }: { a: Attachment }) {
  const w = a.w && a.h ? Math.min(380, a.w) : 320;
  const ratio = a.w && a.h ? a.w / a.h : 16 / 9;
  const src = api().fileURL(a.id, false);
  return (
    <Tip label={a.name || a.id}>
      <button
        type="button"
        className="att-image"
        style={{ width: w, maxWidth: '100%', aspectRatio: String(ratio), maxHeight: 300 }}
        aria-label={a.name || a.id}
        onClick={() => ui.openDialog({ kind: 'lightbox', src, name: a.name || a.id, fileId: a.id, size: a.size ?? 0 })}
      >
        <img src={src} alt="" loading="lazy" draggable={false} />
      </button>
    </Tip>
  );
}

function FileBox({ a }: { a: Attachment }) {
  const t = useT();
  return (
    <div className="att-file">
      <FileText size={22} aria-hidden className="muted" />
      <div className="grow">
        <div className="ellipsis">
          <bdi>{a.name || a.id}</bdi>
        </div>
        <div className="muted small">{formatBytes(a.size ?? 0)}</div>
      </div>
      <Tip label={t('chat.download')}>
        <button type="button" className="icon-btn icon-btn-sm" aria-label={t('chat.download')} onClick={() => void saveAttachmentAs(a.id, a.name || a.id, a.size ?? 0)}>
          <Download size={16} aria-hidden />
        </button>
      </Tip>
    </div>
  );
}

export function Attachments({ list }: { list: Attachment[] }) {
  return (
    <div className="atts">
      {list.map((a) => ((a.mime ?? '').startsWith('image/') ? <ImagePreview key={a.id} a={a} /> : <FileBox key={a.id} a={a} />))}
    </div>
  );
}

export function ReplyLine({ reply, chatKey }: { reply: ChatMessage | null; chatKey: string }) {
  const t = useT();
  if (!reply) return <div className="reply-line muted"><em>{t('chat.replyNotLoaded')}</em></div>;
  const text = reply.deleted ? t('chat.deleted') : reply.text ? chatPlainText(parseChatText(reply.text)) : t('chat.attachment');
  return (
    <button type="button" className="reply-line" onClick={() => ui.jumpTo(chatKey, reply.id)}>
      <UserAvatar uid={reply.fromUid} nick={reply.fromNick} size={14} />
      <bdi className="reply-nick" style={{ color: nickColour(reply.fromUid || reply.fromNick) }}>
        {reply.fromNick}
      </bdi>
      <bdi className="reply-text ellipsis">{text}</bdi>
    </button>
  );
}

/**
 * The tooltips of the row's time stamps and marks are only set up while the
 * row is hovered or focused (they are not reached by Tab): a list scrolled
 * at speed then builds far fewer parts per row.
 */
function RowTip({ on, label, children }: { on: boolean; label: () => string; children: React.ReactElement }) {
  return on ? <Tip label={label()}>{children}</Tip> : children;
}

function Time({ ts, clock24h, className, tip }: { ts: number; clock24h: boolean; className?: string; tip: boolean }) {
  const lang = useLocale();
  return (
    <RowTip on={tip} label={() => formatDate(ts, lang, clock24h)}>
      <time className={className ?? 'msg-time'} dateTime={new Date(ts).toISOString()} tabIndex={-1}>
        {formatTime(ts, lang, clock24h)}
      </time>
    </RowTip>
  );
}

// While the list is turned by the wheel, rows pass under a still pointer:
// they only take the hover (toolbar, tooltips) once the pointer itself moves.
const WHEEL_QUIET_MS = 200;
let lastWheel = -Infinity;
/** The message list calls this on each wheel event. */
export function noteListWheel(): void {
  lastWheel = performance.now();
}
const wheeling = () => performance.now() - lastWheel < WHEEL_QUIET_MS;

// One row at a time shows its toolbar: the row that takes the hover or the
// focus takes it from the last one. A row keeps the focus after its reaction
// picker closes and gets no "leave" when the picker vanishes under the pointer,
// so without this it stayed lit beside the row the pointer went on to.
let releaseActive: (() => void) | undefined;
function claimActive(release: () => void): void {
  if (releaseActive !== release) releaseActive?.();
  releaseActive = release;
}
function dropActive(release: () => void): void {
  if (releaseActive === release) releaseActive = undefined;
}

export interface MessageRowProps {
  item: MessageItem;
  ctx: RowContext;
  mention: boolean;
  editing: boolean;
  flash: boolean;
}

export const MessageRow = memo(function MessageRow({ item, ctx, mention, editing, flash }: MessageRowProps) {
  const t = useT();
  const lang = useLocale();
  const [active, setActiveState] = useState(false);
  const release = useRef(() => setActiveState(false)).current;
  const setActive = (on: boolean) => {
    if (on) claimActive(release);
    else dropActive(release);
    setActiveState(on);
  };
  useEffect(() => () => dropActive(release), [release]);
  // The reaction picker keeps the toolbar while it is open.
  const [picking, setPicking] = useState(false);
  const m = item.msg;
  const pending = item.pending;
  const edited = typeof m.editedTs === 'number' && m.editedTs > 0 ? m.editedTs : undefined;
  const cls = ['msg', item.head ? 'head' : 'cont', pending ? 'pending' : '', mention ? 'mention' : '', editing ? 'editing' : '', flash ? 'flash' : '']
    .filter(Boolean)
    .join(' ');
  const label = pending ? (pending.unconfirmed ? t('chat.unconfirmed') : t('chat.sending')) : undefined;
  const editedMark = edited ? (
    <RowTip on={active} label={() => formatDate(edited, lang, ctx.clock24h)}>
      <span className="msg-edited muted" tabIndex={-1}>
        {' '}
        ({t('chat.edited')})
      </span>
    </RowTip>
  ) : null;

  const body = m.deleted ? (
    <div className="msg-deleted muted">
      <Trash2 size={14} aria-hidden /> <bdi>{t('chat.deletedBy', { nick: m.fromNick })}</bdi> <Time ts={m.ts} clock24h={ctx.clock24h} tip={active} />
    </div>
  ) : (
    <>
      {m.text ? <ChatMarkdown text={m.text} nicks={ctx.nicks} selfNick={ctx.selfNick} onLink={openLink} suffix={item.head ? undefined : editedMark} /> : null}
      {!m.text && !item.head && editedMark}
      {m.attachments?.length ? <Attachments list={m.attachments} /> : null}
      {pending?.unconfirmed ? (
        <RowTip on={active} label={() => t('chat.unconfirmedHint')}>
          <span className="msg-unconfirmed small" tabIndex={-1}>
            <Clock size={12} aria-hidden /> {t('chat.unconfirmed')}
          </span>
        </RowTip>
      ) : null}
      {!pending && m.reactions && Object.keys(m.reactions).length ? <ReactionBar msg={m} ctx={ctx} /> : null}
    </>
  );

  return (
    <div
      className={cls}
      data-key={item.key}
      tabIndex={-1}
      aria-label={label}
      aria-busy={pending ? true : undefined}
      onMouseEnter={() => !wheeling() && setActive(true)}
      onMouseMove={() => !active && !wheeling() && setActive(true)}
      onMouseLeave={() => setActive(false)}
      onFocus={() => setActive(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setActive(false);
      }}
    >
      {item.unread ? (
        <div className="unread-divider" role="separator">
          <span>{t('chat.newDivider')}</span>
        </div>
      ) : null}
      {item.reply !== undefined && !m.deleted ? <ReplyLine reply={item.reply} chatKey={ctx.chatKey} /> : null}
      <div className="msg-main">
        <div className="msg-gutter">
          {item.head && !m.deleted ? <UserAvatar uid={m.fromUid} nick={m.fromNick} size={36} /> : active && !m.deleted ? <Time ts={m.ts} clock24h={ctx.clock24h} className="msg-time gutter" tip /> : null}
        </div>
        <div className="msg-body">
          {item.head && !m.deleted ? (
            <div className="msg-meta">
              <bdi className="msg-nick" style={{ color: nickColour(m.fromUid || m.fromNick) }}>
                {m.fromNick}
              </bdi>
              <Time ts={m.ts} clock24h={ctx.clock24h} tip={active} />
              {edited && !m.deleted ? editedMark : null}
            </div>
          ) : null}
          {body}
        </div>
      </div>
      {(active || picking) && ctx.connected && !pending && !m.deleted ? <MessageActions msg={m} ctx={ctx} picking={picking} setPicking={setPicking} /> : null}
    </div>
  );
});
