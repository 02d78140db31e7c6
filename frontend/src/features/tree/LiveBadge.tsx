// The "live" badge of a user who shares a screen, which starts or stops
// watching.
import { Eye } from 'lucide-react';
import { memo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useT } from '../../i18n/translate';
import { useStreams } from '../streams';
import { watchShares } from '../streams';
import { Tip } from '../../ui/controls';

export const LiveBadge = memo(function LiveBadge({ sid, own }: { sid: number; own: boolean }) {
  const t = useT();
  const shares = useStreams(useShallow((s) => s.screens.filter((x) => x.sid === sid)));
  const watching = useStreams((s) => s.watching);
  // Own shares count while live: one that is starting or failed is not on the air.
  const mine = useStreams(useShallow((s) => (own ? s.myShares.filter((m) => m.status === 'live') : [])));
  const list = own ? mine.map((m) => ({ id: m.id, name: m.name ?? '' })) : shares.map((s) => ({ id: s.id, name: s.name ?? '' }));
  if (list.length === 0) return null;
  const text = t('screen.live') + (list.length > 1 ? ' ' + list.length : '');
  const names = list.map((x) => x.name).join(', ');
  if (own) {
    return (
      <Tip label={names}>
        <span className="live-badge">{text}</span>
      </Tip>
    );
  }
  const allWatched = list.every((x) => watching.includes(x.id));
  const click = (e: React.MouseEvent) => {
    e.stopPropagation();
    if (allWatched) watchShares(list.map((x) => x.id), false);
    else watchShares(list.map((x) => x.id), true);
  };
  return (
    <Tip label={names} hint={t(allWatched ? 'screen.unwatch' : 'screen.watch')}>
      <button type="button" className="live-badge button" onClick={click} onDoubleClick={(e) => e.stopPropagation()}>
        {allWatched ? <Eye size={11} aria-hidden /> : null}
        {text}
      </button>
    </Tip>
  );
});
