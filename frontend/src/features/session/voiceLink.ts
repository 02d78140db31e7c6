// The voice link's state while connected and the link quality shown from round
// trip and loss.
import { useEffect, useRef, useState } from 'react';
import { useApp } from '../../app/appStore';

export type VoiceLinkState = 'ok' | 'connecting' | 'blocked';

/** How long the voice link has been down while connected: ok, connecting (3 s), blocked (12 s). */
export function useVoiceLinkState(): VoiceLinkState {
  const down = useApp((s) => s.state.conn.status === 'connected' && !s.state.conn.mediaUp);
  const since = useRef<number | undefined>(undefined);
  const [, redraw] = useState(0);
  if (down && since.current === undefined) since.current = Date.now();
  if (!down) since.current = undefined;
  const elapsed = since.current === undefined ? 0 : Date.now() - since.current;
  useEffect(() => {
    if (since.current === undefined) return;
    const next = elapsed < 3000 ? 3000 : elapsed < 12000 ? 12000 : undefined;
    if (next === undefined) return;
    const t = setTimeout(() => redraw((n) => n + 1), next - elapsed + 5);
    return () => clearTimeout(t);
  });
  if (!down) return 'ok';
  return elapsed < 3000 ? 'ok' : elapsed < 12000 ? 'connecting' : 'blocked';
}

export type LinkQuality = 'none' | 'good' | 'ok' | 'bad';

export function linkQuality(rtt: number | undefined, loss: number | undefined, up: boolean): LinkQuality {
  if (!up || rtt === undefined) return 'none';
  const l = loss ?? 0;
  if (rtt < 80 && l < 1) return 'good';
  if (rtt < 160 && l < 4) return 'ok';
  return 'bad';
}
