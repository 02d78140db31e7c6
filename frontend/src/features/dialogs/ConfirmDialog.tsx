// A confirmation: title and body from the entry; confirming awaits the
// action and then closes whatever its outcome.
import { CircleHelp, TriangleAlert } from 'lucide-react';
import { useState } from 'react';
import { useT } from '../../i18n/translate';
import type { ConfirmSpec } from '../../app/uiStore';
import { Button } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';

export function ConfirmDialog({ spec, onClose }: { spec: ConfirmSpec; onClose: () => void }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await spec.onConfirm();
    } catch {
      /* the action reports its own failures */
    } finally {
      onClose();
    }
  };
  return (
    <ModalFrame
      name="confirm"
      size="sm"
      tone={spec.danger ? 'danger' : 'accent'}
      icon={spec.danger ? <TriangleAlert size={16} /> : <CircleHelp size={16} />}
      title={spec.title}
      description={spec.body}
      onClose={onClose}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button
            variant={spec.danger ? 'danger' : 'primary'}
            icon={spec.danger ? <TriangleAlert size={14} /> : undefined}
            busy={busy}
            data-autofocus
            onClick={() => void confirm()}
          >
            {spec.confirmLabel ?? t('common.gotIt')}
          </Button>
        </>
      }
    />
  );
}
