// The open dialogs, later ones on top. Only confirmations are drawn here so
// far; entries of other kinds are closed at once (their dialogs are not built).
import { Dialog } from 'radix-ui';
import { useEffect, useState } from 'react';
import { useT } from '../i18n/translate';
import { ui, useUi, type ConfirmSpec } from '../stores/uiStore';
import { Button } from './controls';

function ConfirmDialog({ id, spec }: { id: number; spec: ConfirmSpec }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await spec.onConfirm();
      ui.closeDialog(id);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog.Root open onOpenChange={(o) => !o && ui.closeDialog(id)}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" aria-describedby={spec.body ? undefined : undefined}>
          <Dialog.Title className="dialog-title">{spec.title}</Dialog.Title>
          {spec.body ? <Dialog.Description>{spec.body}</Dialog.Description> : null}
          <div className="row gap8 end mt16">
            <Button variant="ghost" onClick={() => ui.closeDialog(id)}>
              {t('common.cancel')}
            </Button>
            <Button variant={spec.danger ? 'danger' : 'primary'} busy={busy} onClick={() => void confirm()}>
              {spec.confirmLabel ?? t('common.gotIt')}
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function DialogStack() {
  const dialogs = useUi((s) => s.dialogs);
  useEffect(() => {
    for (const d of dialogs) if (d.kind !== 'confirm') ui.closeDialog(d.id);
  }, [dialogs]);
  return (
    <>
      {dialogs.map((d) => (d.kind === 'confirm' ? <ConfirmDialog key={d.id} id={d.id} spec={d} /> : null))}
    </>
  );
}
