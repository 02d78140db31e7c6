// What each dialog is about, and whether that still exists.
import type { State, UserView } from '../../backend/types';
import type { Dialog } from '../../app/uiStore';

/**
 * The user a user dialog acts on: the user with the session seen at opening
 * while its user id still matches, else the first user with that user id
 * (the user may have reconnected under a new session).
 */
export function resolveTarget(users: readonly UserView[], uid: string | undefined, session: number | undefined): UserView | undefined {
  if (!uid) return session ? users.find((u) => u.sid === session) : undefined;
  return users.find((u) => u.sid === session && u.uid === uid) ?? users.find((u) => u.uid === uid);
}

/** True when the dialog's subject has disappeared, so the dialog closes itself. */
export function subjectGone(d: Dialog, state: State, channelsById: ReadonlyMap<number, unknown>): boolean {
  switch (d.kind) {
    case 'channelEdit':
    case 'channelDelete':
    case 'joinPassword':
      return !channelsById.has(d.channelId);
    case 'channelCreate':
      return d.parent !== 0 && !channelsById.has(d.parent);
    case 'poke':
    case 'userInfo':
    case 'kick':
    case 'ban':
      return !resolveTarget(state.users, d.uid, d.session);
    case 'serverInfo':
    case 'serverEdit':
      return !state.server;
    default:
      return false;
  }
}
