// Key bindings of one action: key caps with remove buttons and conflict
// marks, and a capture button below four bindings.
import { AlertTriangle, X } from 'lucide-react';
import { useEffect } from 'react';
import { showToast } from '../../ui/toast';
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { lookupKeyNames } from '../../app/keyNames';
import type { KeyBinding } from '../../app/settings';
import { Button, Kbd, Tip } from '../../ui/controls';
import { bindingIndex, conflictsOf, keySet } from './conflicts';
import { CAPTURE_EXEMPT } from './hotkeyCapture';
import { useCapture } from './useCapture';

export const MAX_BINDINGS = 4;

export function useKeyNames(keys: number[]): string {
  const names = useApp((s) => s.keyNames);
  useEffect(() => lookupKeyNames(keys), [keys.join(',')]);
  return keys.map((k) => names[k] ?? '…').join('+');
}

export function useConflictIndex() {
  const t = useT();
  const hk = useApp((s) => s.settings.hotkeys);
  return bindingIndex(hk, (k) => t(k), (n) => t('whisper.defaultName', { n }));
}

function KeyCaps({ keys }: { keys: number[] }) {
  return <Kbd>{useKeyNames(keys)}</Kbd>;
}

export function CaptureIndicator({ onCancel }: { onCancel: (e?: { button?: number; type?: string }) => void }) {
  const t = useT();
  return (
    <span className="capture-indicator" role="status">
      <span className="capture-pulse" /> {t('hotkeys.pressKeys')}
      <Button variant="ghost" {...{ [CAPTURE_EXEMPT]: '' }} onPointerDown={(e) => onCancel({ button: e.button, type: 'pointerdown' })} onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && onCancel()}>
        {t('common.cancel')}
      </Button>
    </span>
  );
}

export function BindingEditor({ bindings, onChange, label, own }: { own: string; bindings: KeyBinding[]; onChange: (b: KeyBinding[]) => void; label: string }) {
  const t = useT();
  const idx = useConflictIndex();
  const cap = useCapture();
  const shown = bindings.filter((b) => b.keys?.length);
  const add = async () => {
    const b = await cap.start();
    if (!b) return;
    if (bindings.some((x) => x.keys?.length && keySet(x.keys) === keySet(b.keys))) {
      showToast('info', t('hotkeys.duplicate'));
      return;
    }
    const others = conflictsOf(idx, b.keys, '\u0000');
    if (others.length) showToast('warning', t('hotkeys.conflict', { actions: others.join(', ') }));
    onChange([...bindings, b]);
  };
  return (
    <div className="binding-editor" aria-label={label}>
      {shown.map((b) => {
        const others = conflictsOf(idx, b.keys, own);
        return (
          <span className="binding" key={keySet(b.keys)}>
            <KeyCaps keys={b.keys} />
            {others.length ? (
              <Tip label={t('hotkeys.conflict', { actions: others.join(', ') })}>
                <span className="binding-conflict" aria-label={t('hotkeys.conflict', { actions: others.join(', ') })}>
                  <AlertTriangle size={14} />
                </span>
              </Tip>
            ) : null}
            <button type="button" className="binding-remove" aria-label={t('hotkeys.remove')} onClick={() => onChange(bindings.filter((x) => x !== b))}>
              <X size={12} />
            </button>
          </span>
        );
      })}
      {cap.capturing ? (
        <CaptureIndicator onCancel={cap.cancel} />
      ) : shown.length < MAX_BINDINGS ? (
        <Button variant="ghost" onClick={() => void add()}>
          {t(shown.length ? 'hotkeys.addAnother' : 'hotkeys.add')}
        </Button>
      ) : null}
      {cap.hint ? <div className="settings-row-hint warning" role="status">{t(cap.hint)}</div> : null}
    </div>
  );
}
