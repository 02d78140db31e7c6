// Views that most starts never show (the session, settings, the command
// palette, the dialogs) live in chunks of their own, run the first time they
// are needed, so the page runs only the home screen's code at start. The
// session view's chunks are fetched beside the entry (index.html's preload
// hints, firstFramePreloads.ts); the others load when first needed.
import { useEffect, useReducer, useRef, useState, type ComponentType, type ReactElement } from 'react';

/** Tries of a chunk load, and the waits before the second and third try. */
export const LOAD_TRIES = 3;
const RETRY_WAIT_MS = [300, 1200];

export interface LazyView<P extends object> {
  (props: P): ReactElement | null;
  /** Starts loading the chunk (once); resolves when the view can render or the load gave up. */
  preload(): Promise<void>;
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * A component that renders nothing until `load` has given the real one. A
 * failed load is tried again (LOAD_TRIES in all); when it keeps failing the
 * view throws the error while rendering, so that the error boundary shows
 * it, and its "try again" mounts the view anew, which loads anew.
 */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): LazyView<P> {
  let View: ComponentType<P> | undefined;
  let loading: Promise<void> | undefined;
  let failure: unknown;
  const attempt = (n: number): Promise<ComponentType<P>> =>
    load().catch((e) => {
      if (n + 1 >= LOAD_TRIES) throw e;
      console.warn('voxharbor: a view failed to load; trying again', e);
      return wait(RETRY_WAIT_MS[n] ?? 0).then(() => attempt(n + 1));
    });
  const preload = () =>
    (loading ??= attempt(0).then(
      (v) => {
        View = v;
        failure = undefined;
      },
      (e) => {
        loading = undefined; // a new mount tries again
        failure = e instanceof Error ? e : new Error(String(e));
        console.error('voxharbor: a view failed to load', e);
      },
    ));
  function Lazy(props: P): ReactElement | null {
    const [, loaded] = useReducer((n: number) => n + 1, 0);
    const [failed, setFailed] = useState<unknown>();
    useEffect(() => {
      let live = true;
      if (!View)
        void preload().then(() => {
          if (!live) return;
          if (View) loaded();
          else setFailed(failure);
        });
      return () => {
        live = false;
      };
    }, []);
    if (failed) throw failed;
    return View ? <View {...props} /> : null;
  }
  return Object.assign(Lazy, { preload });
}
/** True from the first render at which `on` was true: a view mounted then stays mounted. */
export function useLatch(on: boolean): boolean {
  const seen = useRef(false);
  if (on) seen.current = true;
  return seen.current;
}
