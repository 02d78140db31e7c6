// Controls shared by the dialogs: switch rows, text areas, the Markdown
// field with its preview, the footer's submit pair and the submit runner.
import { useId, useState, type ReactNode, type TextareaHTMLAttributes } from 'react';
import { errorToast } from '../../app/run';
import { isCancelled } from '../../i18n/errors';
import { useT, type TextKey } from '../../i18n/translate';
import { isConnected, useApp } from '../../app/appStore';
import { Button, Field, Switch } from '../../ui/controls';
import { MarkdownText } from './MarkdownText';
import { resolveTarget } from './subjects';

export function SwitchRow({ label, hint, checked, onChange, id }: { label: string; hint?: string; checked: boolean; onChange: (v: boolean) => void; id?: string }) {
  const auto = useId();
  const sid = id ?? auto;
  return (
    <div className="modal-switch">
      <div className="modal-switch-text">
        <label className="modal-switch-label" htmlFor={sid}>
          {label}
        </label>
        {hint ? <span className="modal-switch-hint">{hint}</span> : null}
      </div>
      <Switch id={sid} checked={checked} onChange={onChange} />
    </div>
  );
}

export function TextArea(p: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return <textarea spellCheck={false} {...p} className={`text-field ${p.className ?? ''}`} />;
}

/** A Markdown text area with a preview toggle. */
export function MarkdownField({ id, label, value, onChange, rows, maxLength, placeholder }: { id: string; label: string; value: string; onChange: (v: string) => void; rows: number; maxLength: number; placeholder?: string }) {
  const t = useT();
  const [preview, setPreview] = useState(false);
  return (
    <div className="field">
      <div className="row between">
        <label className="field-label" htmlFor={preview ? undefined : id}>
          {label}
        </label>
        <button type="button" className="link-button small" aria-pressed={preview} onClick={() => setPreview((v) => !v)}>
          {t(preview ? 'common.edit' : 'common.preview')}
        </button>
      </div>
      {preview ? (
        <div className="md-preview" aria-label={label}>
          {value.trim() ? <MarkdownText text={value} /> : <span className="muted">{t('common.nothingToPreview')}</span>}
        </div>
      ) : (
        <TextArea id={id} rows={rows} maxLength={maxLength} placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
      )}
    </div>
  );
}

export function SubmitFooter({ error, submitLabel, disabled, busy, danger, onCancel }: { error?: string; submitLabel: string; disabled?: boolean; busy?: boolean; danger?: boolean; onCancel: () => void }) {
  const t = useT();
  return (
    <>
      {error ? (
        <span className="modal-footer-error" role="alert">
          {error}
        </span>
      ) : null}
      <Button variant="ghost" onClick={onCancel}>
        {t('common.cancel')}
      </Button>
      <Button type="submit" variant={danger ? 'danger' : 'primary'} disabled={disabled} busy={busy}>
        {submitLabel}
      </Button>
    </>
  );
}

export function FieldRow(p: { label: string; hint?: string; error?: string; htmlFor?: string; children: ReactNode }) {
  return <Field {...p} />;
}

export const useConnected = () => useApp((s) => isConnected(s.state));

/** The user a user dialog acts on, resolved again on every state change. */
export const useTarget = (uid: string | undefined, session: number | undefined) => useApp((s) => resolveTarget(s.state.users, uid, session));

/** Runs a dialog's one server call at a time: on success `onDone`, then the
 *  dialog closes; a failure shows the toast `failToast` (nothing when
 *  cancelled) and keeps the dialog open with its input. */
export function useSubmit(failToast: TextKey, onClose: () => void) {
  const [busy, setBusy] = useState(false);
  const run = async (call: () => Promise<unknown>, onDone?: () => void) => {
    if (busy) return;
    setBusy(true);
    try {
      await call();
      onDone?.();
      onClose();
    } catch (e) {
      if (!isCancelled(e)) errorToast(e, failToast);
    } finally {
      setBusy(false);
    }
  };
  return { busy, run };
}
