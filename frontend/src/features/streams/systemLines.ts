// The "screen" system lines a new share adds to its sharer's channel chat.
import type { ScreenView, State } from '../../backend/types';
import { appStore } from '../../app/appStore';
import { SYSTEM_LINES_PER_CHAT } from '../../app/applyState';
import { chatAnchors } from '../chat';

let seq = 0;

/** A "screen" line in the sharer's channel chat, anchored at the highest id. */
export function addScreenLine(sh: ScreenView, s: State, now = Date.now()): void {
  const user = s.users.find((u) => u.sid === sh.sid);
  if (!user) return;
  const key = 'channel:' + user.ch;
  const { highest } = chatAnchors();
  const line = {
    id: `${now}-s${++seq}`,
    ts: now,
    kind: 'screen' as const,
    nick: sh.nick || user.nick,
    screenId: sh.id,
    screenName: sh.name,
    afterId: highest > 0 ? highest : undefined,
  };
  const sys = appStore.getState().system;
  const list = [...(sys[key] ?? []), line];
  appStore.setState({ system: { ...sys, [key]: list.slice(-SYSTEM_LINES_PER_CHAT) } });
}
