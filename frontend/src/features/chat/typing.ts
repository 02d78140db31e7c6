// Typing marks: 6 s per notice, swept once a second while any mark exists.
import { appStore } from '../../app/appStore';
import { typingStore } from './typingStore';

export const TYPING_MS = 6000;
let sweeper: ReturnType<typeof setInterval> | undefined;

function sweep(): void {
  const now = Date.now();
  const cur = typingStore.getState().typing;
  const next: typeof cur = {};
  let changed = false;
  for (const [k, marks] of Object.entries(cur)) {
    const live = marks.filter((m) => m.until > now);
    if (live.length !== marks.length) changed = true;
    if (live.length) next[k] = live;
  }
  if (changed) typingStore.setState({ typing: next });
  if (Object.keys(next).length === 0 && sweeper !== undefined) {
    clearInterval(sweeper);
    sweeper = undefined;
  }
}

export function onTyping(p: { chatKey?: string; session?: number; nick?: string }): void {
  if (!p || !p.chatKey || !p.session) return;
  if (p.session === appStore.getState().state.self?.session) return;
  const cur = typingStore.getState().typing;
  const marks = (cur[p.chatKey] ?? []).filter((m) => m.session !== p.session);
  marks.push({ session: p.session, nick: p.nick ?? '', until: Date.now() + TYPING_MS });
  typingStore.setState({ typing: { ...cur, [p.chatKey]: marks } });
  if (sweeper === undefined) sweeper = setInterval(sweep, 1000);
}

export function removeTypingOf(key: string, session: number): void {
  const cur = typingStore.getState().typing;
  const marks = cur[key];
  if (!marks || !marks.some((m) => m.session === session)) return;
  const rest = marks.filter((m) => m.session !== session);
  const next = { ...cur };
  if (rest.length) next[key] = rest;
  else delete next[key];
  typingStore.setState({ typing: next });
}

export function clearTyping(): void {
  if (Object.keys(typingStore.getState().typing).length) typingStore.setState({ typing: {} });
}
