// Shows received pokes one at a time, the oldest first.
import { Hand } from 'lucide-react';
import { openDirectMessage } from '../../app/actions';
import { useT } from '../../i18n/translate';
import { formatTime } from '../../lib/format';
import { useApp } from '../../app/appStore';
import { useLocale } from '../../i18n/locale';
import { uiStore, useUi, type UiStoreState } from '../../app/uiStore';
import { UserAvatar } from '../../app/UserAvatar';
import { Button } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';

type Poke = UiStoreState['pokes'][number];

/** Removes the poke shown (the oldest), if it is still first. */
function dropPoke(p: Poke): void {
  const s = uiStore.getState();
  if (s.pokes[0] === p) uiStore.setState({ pokes: s.pokes.slice(1) });
}

/** The poke's message: the "message" parameter when it has parameters, else its body. */
export function pokeMessage(p: Poke): string {
  const n = p.notice;
  return (n.params ? n.params.message : n.body) ?? '';
}

export function PokeViewer() {
  const first = useUi((s) => s.pokes[0]);
  const more = useUi((s) => Math.max(0, s.pokes.length - 1));
  return first ? <Viewer key={first.at + ':' + (first.fromUid ?? '')} poke={first} more={more} /> : null;
}

function Viewer({ poke, more }: { poke: Poke; more: number }) {
  const t = useT();
  const lang = useLocale();
  const clock24 = useApp((s) => s.settings.ui.clock24h);
  const sender = useApp((s) => (poke.fromUid ? s.state.users.find((u) => u.uid === poke.fromUid) : undefined));
  const nick = sender?.nick || poke.notice.params?.nick || poke.notice.title || '';
  const message = pokeMessage(poke).trim();
  let description = formatTime(poke.at, lang, clock24);
  if (more > 0) description += ' · ' + t('poke.more', { count: more });
  return (
    <ModalFrame
      name="poke-viewer"
      size="sm"
      tone="accent"
      icon={<Hand size={16} />}
      title={nick ? t('notify.pokeTitle', { nick }) : t('poke.received')}
      description={description}
      onClose={() => dropPoke(poke)}
      footer={
        <>
          <Button variant="ghost" onClick={() => dropPoke(poke)}>
            {t('common.dismiss')}
          </Button>
          {sender ? (
            <Button
              variant="primary"
              data-autofocus
              onClick={() => {
                dropPoke(poke);
                void openDirectMessage(sender.uid, sender.nick);
              }}
            >
              {t('poke.reply')}
            </Button>
          ) : null}
        </>
      }
    >
      <div className="poke-body">
        {sender ? <UserAvatar uid={sender.uid} nick={sender.nick} avatar={sender.avatar} size={40} /> : null}
        <div className="poke-message" dir="auto">
          {message || t('poke.noMessage')}
        </div>
      </div>
    </ModalFrame>
  );
}
