// Hooks that redraw with the clock: the current time at an interval, or once at
// a given time.
import { useEffect, useState } from 'react';

/** The current time, refreshed every `ms` while `on`. */
export function useNow(ms: number, on = true): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(t);
  }, [ms, on]);
  return now;
}

/** Redraws once when `at` passes (timers are capped at 2^31 - 1 ms). */
export function useRedrawAt(at: number | undefined): void {
  const [, set] = useState(0);
  useEffect(() => {
    if (!at) return;
    const left = at - Date.now();
    if (left <= 0) return;
    const t = setTimeout(() => set((n) => n + 1), Math.min(left + 5, 2 ** 31 - 1));
    return () => clearTimeout(t);
  }, [at]);
}
