// Views that most starts never show (the session, settings, the command
// palette, the dialogs) live in chunks of their own, loaded from the
// program's files the first time they are needed, so the page parses and
// keeps only the home screen's code at start.
import { useEffect, useReducer, useRef, type ComponentType, type ReactElement } from 'react';

export interface LazyView<P extends object> {
  (props: P): ReactElement | null;
  /** Starts loading the chunk (once); resolves when the view can render. */
  preload(): Promise<void>;
}

/** A component that renders nothing until `load` has given the real one. */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): LazyView<P> {
  let View: ComponentType<P> | undefined;
  let loading: Promise<void> | undefined;
  const preload = () =>
    (loading ??= load().then(
      (v) => {
        View = v;
      },
      (e) => {
        loading = undefined; // the next render tries again
        console.error('voxharbor: a view failed to load', e);
      },
    ));
  function Lazy(props: P): ReactElement | null {
    const [, loaded] = useReducer((n: number) => n + 1, 0);
    useEffect(() => {
      if (!View) void preload().then(loaded);
    }, []);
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
