// The streams button of the chat header and its list of every live share.
import { MonitorPlay } from 'lucide-react';
import { Popover } from 'radix-ui';
import { useEffect, useState } from 'react';
import { stopScreenShare } from '../../app/actions';
import { useT } from '../../i18n/translate';
import { isConnected, useApp } from '../../app/appStore';
import { useStreams } from './streamStore';
import { watchShares } from './streams';
import { Button, Tip } from '../../ui/controls';
import { openPicker } from './ShareButton';

function useWide(limit: number): boolean {
  const [wide, setWide] = useState(() => window.innerWidth >= limit);
  useEffect(() => {
    const on = () => setWide(window.innerWidth >= limit);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, [limit]);
  return wide;
}

export function StreamsPopover() {
  const t = useT();
  const offered = useApp((s) => isConnected(s.state) && s.state.limits.screen !== undefined && s.state.limits.screen !== null);
  const screens = useStreams((s) => s.screens);
  const myShares = useStreams((s) => s.myShares);
  const watching = useStreams((s) => s.watching);
  const supported = useStreams((s) => s.supported);
  const [open, setOpen] = useState(false);
  const wide = useWide(700);
  if (!offered) return null;
  const liveCount = screens.length;
  const unwatched = screens.filter((s) => !s.mine && !watching.includes(s.id));
  const localOf = (id: number) => myShares.find((m) => m.id === id)?.local;
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Tip label={t('screen.streamsHint')}>
        <Popover.Trigger asChild>
          <button type="button" className="btn btn-ghost btn-sm streams-trigger" aria-label={wide ? undefined : t('screen.streams') + (liveCount ? ' ' + liveCount : '')}>
            <MonitorPlay size={16} aria-hidden />
            {wide ? <span>{t('screen.streams')}</span> : null}
            {wide && liveCount ? ' ' : null}
            {liveCount ? <span className="streams-live-count">{liveCount}</span> : null}
          </button>
        </Popover.Trigger>
      </Tip>
      <Popover.Portal>
        <Popover.Content className="popover streams-popover" align="end" sideOffset={6} aria-label={t('screen.streams')}>
          <div className="row between">
            <strong>{t('screen.streams')}</strong>
            {unwatched.length > 1 ? (
              <Button size="sm" variant="ghost" onClick={() => watchShares(unwatched.map((s) => s.id), true)}>
                {t('screen.watchAll')}
              </Button>
            ) : null}
          </div>
          {screens.length === 0 ? <div className="muted small mt8">{t('screen.nobodyLive')}</div> : null}
          {screens.map((s) => {
            const watched = watching.includes(s.id);
            const local = s.mine ? localOf(s.id) : undefined;
            const size = s.w && s.w > 0 ? `${s.w}×${s.h} · ${Math.round(s.fps ?? 0)} fps` : '';
            return (
              <div className="streams-row" key={s.id}>
                <span className="live-badge">{t('screen.live')}</span>
                <span className="grow">
                  <span className="ellipsis" style={{ display: 'block' }}>
                    <strong>
                      <bdi>{s.mine ? t('screen.you') : s.nick}</bdi>
                    </strong>{' '}
                    <bdi className="muted">{s.name}</bdi>
                  </span>
                  <span className="muted small">
                    {size ? size + ' · ' : ''}
                    {t('screen.viewers', { count: s.viewers ?? 0 })}
                  </span>
                </span>
                {s.mine ? (
                  local !== undefined ? (
                    <Button size="sm" variant="danger" onClick={() => void stopScreenShare(local)}>
                      {t('screen.stop')}
                    </Button>
                  ) : null
                ) : watched ? (
                  <Button size="sm" variant="secondary" onClick={() => watchShares([s.id], false)}>
                    {t('screen.unwatch')}
                  </Button>
                ) : (
                  <Button
                    size="sm"
                    variant="primary"
                    onClick={() => {
                      watchShares([s.id], true);
                      setOpen(false);
                    }}
                  >
                    {t('screen.watch')}
                  </Button>
                )}
              </div>
            );
          })}
          {supported ? (
            <div className="mt8">
              <Button
                size="sm"
                variant="secondary"
                onClick={() => {
                  setOpen(false);
                  openPicker();
                }}
              >
                {t('screen.shareEllipsis')}
              </Button>
            </div>
          ) : null}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
