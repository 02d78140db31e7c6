// The hook that tells a dialog when a given wall-clock time has come.
import { useEffect, useState } from 'react';
import { timerDelay } from './format';

/** True once the wall clock reaches `at` (never for none); redraws by itself at that moment. */
export function useTimeReached(at: number | undefined): boolean {
  const [reached, setReached] = useState(() => at !== undefined && Date.now() >= at);
  useEffect(() => {
    if (at === undefined) {
      setReached(false);
      return;
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      const now = Date.now();
      if (now >= at) {
        setReached(true);
        return;
      }
      setReached(false);
      timer = setTimeout(check, timerDelay(at, now));
    };
    check();
    return () => clearTimeout(timer);
  }, [at]);
  return reached;
}
