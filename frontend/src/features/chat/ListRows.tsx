// The other rows of the message list: the top row (skeleton, spacer or the
// chat's intro), date dividers and system lines.
import { ArrowRightLeft, Globe, LogIn, LogOut, MessageCircle, MonitorUp, Volume2 } from 'lucide-react';
import { memo } from 'react';
import { useT } from '../../i18n/translate';
import { dateLocale } from '../../i18n/translate';
import { formatTime } from '../../lib/format';
import type { SystemLine } from '../../app/appStore';
import { useLocale } from '../../i18n/locale';
import { useStreams } from '../streams';
import { watchShares } from '../streams';

// The rows are memoised: a row's frame re-renders when its index or position changes (older rows prepended, sizes measured above it).
export const TopRow = memo(function TopRow({ chatKey, loading, more, title }: { chatKey: string; loading: boolean; more: boolean; title: string }) {
  const t = useT();
  if (loading)
    return (
      <div className="top-skeleton" aria-hidden>
        {[0, 1].map((i) => (
          <div key={i} className="skel-row">
            <span className="skel-avatar" />
            <span className="skel-lines">
              <span className="skel-line short" />
              <span className="skel-line" />
            </span>
          </div>
        ))}
      </div>
    );
  if (more) return <div style={{ height: 96 }} aria-hidden />;
  const kind = chatKey === 'server' ? 'server' : chatKey.startsWith('dm:') ? 'dm' : 'channel';
  const Icon = kind === 'server' ? Globe : kind === 'dm' ? MessageCircle : Volume2;
  return (
    <div className="chat-intro">
      <span className="chat-intro-icon">
        <Icon size={26} aria-hidden />
      </span>
      {kind === 'server' ? (
        <>
          <h3>
            <bdi>{t('chat.welcomeServer', { name: title })}</bdi>
          </h3>
          <p className="muted">{t('chat.introServer')}</p>
        </>
      ) : kind === 'channel' ? (
        <>
          <h3>
            <bdi>{t('chat.welcomeTo', { name: title })}</bdi>
          </h3>
          <p className="muted">{t('chat.introChannel')}</p>
        </>
      ) : (
        <>
          <h3>
            <bdi>{title}</bdi>
          </h3>
          <p className="muted">{t('chat.introDm', { name: title })}</p>
        </>
      )}
    </div>
  );
});

const dayFormats = new Map<string, Intl.DateTimeFormat>();

export function dayLabel(ts: number, lang: string, now = Date.now(), t: ReturnType<typeof useT>): string {
  const d = new Date(ts);
  const today = new Date(now);
  const same = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  if (same(d, today)) return t('chat.today');
  const y = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (same(d, y)) return t('chat.yesterday');
  const locale = dateLocale(lang);
  let f = dayFormats.get(locale);
  if (!f) dayFormats.set(locale, (f = new Intl.DateTimeFormat(locale, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' })));
  return f.format(d);
}

export const DateRow = memo(function DateRow({ ts }: { ts: number }) {
  const t = useT();
  const lang = useLocale();
  return (
    <div className="date-row" role="separator">
      <span>{dayLabel(ts, lang, Date.now(), t)}</span>
    </div>
  );
});

const SYSTEM_ICONS = { join: LogIn, 'self-join': LogIn, moved: ArrowRightLeft, disconnect: LogOut, screen: MonitorUp };

export const SystemRow = memo(function SystemRow({ line, clock24h, selfUid }: { line: SystemLine; clock24h: boolean; selfUid?: string }) {
  const t = useT();
  const lang = useLocale();
  const share = useStreams((s) => (line.kind === 'screen' && line.screenId ? s.screens.find((x) => x.id === line.screenId) : undefined));
  const watching = useStreams((s) => (line.screenId ? s.watching.includes(line.screenId) : false));
  const Icon = SYSTEM_ICONS[line.kind] ?? LogIn;
  const text =
    line.kind === 'join'
      ? t('system.join', { nick: line.nick })
      : line.kind === 'self-join'
        ? t('system.selfJoin', { channel: line.channel ?? '' })
        : line.kind === 'moved'
          ? t('system.moved', { nick: line.nick, channel: line.channel ?? '' })
          : line.kind === 'disconnect'
            ? t('system.disconnect', { nick: line.nick })
            : t('system.screen', { nick: line.nick, name: line.screenName ?? '' });
  const canWatch = !!share && !share.mine && share.uid !== selfUid && !watching;
  return (
    <div className="system-row muted small">
      <Icon size={13} aria-hidden />
      <bdi>{text}</bdi>
      {canWatch ? (
        <>
          {' \u2014 '}
          <button type="button" className="link-btn" onClick={() => watchShares([share!.id], true)}>
            {t('screen.watch')}
          </button>
        </>
      ) : null}
      <span className="system-time">{formatTime(line.ts, lang, clock24h)}</span>
    </div>
  );
});
