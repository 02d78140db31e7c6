// The open dialogs of uiStore, later ones on top. Each dialog closes itself
// when its subject (channel, user, server) disappears.
import { useEffect, type ReactElement } from 'react';
import { useApp } from '../stores/appStore';
import { ui, useUi, type Dialog } from '../stores/uiStore';
import { ConfirmDialog } from './ConfirmDialog';
import { subjectGone } from './subjects';

type Render = (d: Dialog, close: () => void) => ReactElement | null;

const renderers: Partial<Record<Dialog['kind'], Render>> = {
  confirm: (d, close) => (d.kind === 'confirm' ? <ConfirmDialog spec={d} onClose={close} /> : null),
};

export function DialogStack() {
  const dialogs = useUi((s) => s.dialogs);
  const state = useApp((s) => s.state);
  const channelsById = useApp((s) => s.channelsById);
  const gone = dialogs.filter((d) => !renderers[d.kind] || subjectGone(d, state, channelsById));
  useEffect(() => {
    for (const d of gone) ui.closeDialog(d.id);
  });
  return (
    <>
      {dialogs.map((d) => {
        if (gone.includes(d)) return null;
        const close = () => ui.closeDialog(d.id);
        return <DialogSlot key={d.id} render={renderers[d.kind]!} entry={d} close={close} />;
      })}
    </>
  );
}

function DialogSlot({ render, entry, close }: { render: Render; entry: Dialog; close: () => void }) {
  return render(entry, close);
}

