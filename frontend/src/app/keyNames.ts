// Key names come from the core in batches: codes asked for in one turn of the
// event loop go into one HotkeyNames call.
import { api } from '../backend';
import { appStore } from './appStore';

const pendingCodes = new Set<number>();
let scheduled = false;

export function lookupKeyNames(codes: number[]): void {
  const known = appStore.getState().keyNames;
  for (const c of codes) if (known[c] === undefined) pendingCodes.add(c);
  if (pendingCodes.size === 0 || scheduled) return;
  scheduled = true;
  setTimeout(async () => {
    scheduled = false;
    const batch = [...pendingCodes];
    pendingCodes.clear();
    if (batch.length === 0) return;
    try {
      const names: string[] = await api().HotkeyNames(batch);
      const next = { ...appStore.getState().keyNames };
      batch.forEach((c, i) => (next[c] = names[i] ? names[i] : '#' + c));
      appStore.setState({ keyNames: next });
    } catch {
      /* asked for again by the next lookup */
    }
  }, 0);
}
