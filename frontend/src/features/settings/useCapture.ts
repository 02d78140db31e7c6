// The capture state of one editor: marks the UI store's `capturing`, swallows
// input, and cancels in the core when the editor goes away mid-capture.
import { useEffect, useRef, useState } from 'react';
import { errorToast } from '../../app/run';
import { api } from '../../backend';
import type { KeyBinding } from '../../app/settings';
import { uiStore } from '../../app/uiStore';
import { runCapture, swallowInput, swallowNextClick, type CaptureHint } from './hotkeyCapture';

export function useCapture() {
  const [capturing, setCapturing] = useState(false);
  const [hint, setHint] = useState<CaptureHint>();
  const live = useRef(false);
  useEffect(
    () => () => {
      if (live.current) void api().CancelCaptureHotkey().catch(() => undefined);
    },
    [],
  );
  const start = async (): Promise<KeyBinding | undefined> => {
    if (live.current) return undefined;
    live.current = true;
    setHint(undefined);
    setCapturing(true);
    uiStore.setState({ capturing: true });
    const remove = swallowInput();
    try {
      const r = await runCapture(api(), setHint);
      if (r.failed !== undefined) errorToast(r.failed, 'toast.captureFailed');
      return r.binding;
    } finally {
      remove();
      live.current = false;
      setCapturing(false);
      uiStore.setState({ capturing: false });
    }
  };
  const cancel = (e?: { button?: number; type?: string }) => {
    if (e?.type === 'pointerdown' && e.button === 0) swallowNextClick();
    void api().CancelCaptureHotkey().catch(() => undefined);
  };
  return { capturing, hint, start, cancel };
}
