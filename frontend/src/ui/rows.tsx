// Building blocks shared by the settings pages: cards, rows, sliders,
// segmented controls, selects and the commit-on-blur text field.
import { Slider } from 'radix-ui';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Switch } from './controls';

export function Card({ title, hint, children }: { title: string; hint?: ReactNode; children: ReactNode }) {
  return (
    <section className="card settings-card">
      <h3 className="card-title">{title}</h3>
      {hint ? <p className="settings-card-hint">{hint}</p> : null}
      {children}
    </section>
  );
}

export function Row({ label, hint, children, id }: { label: string; hint?: ReactNode; children?: ReactNode; id?: string }) {
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <label className="settings-row-label" htmlFor={id}>
          {label}
        </label>
        {hint ? <div className="settings-row-hint">{hint}</div> : null}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

export function SwitchRow({ label, hint, checked, onChange, disabled }: { label: string; hint?: ReactNode; checked: boolean; onChange: (v: boolean) => void; disabled?: boolean }) {
  return (
    <Row label={label} hint={hint}>
      <span className={disabled ? 'settings-disabled' : ''} aria-disabled={disabled || undefined}>
        {disabled ? <Switch checked={checked} onChange={() => undefined} label={label} /> : <Switch checked={checked} onChange={onChange} label={label} />}
      </span>
    </Row>
  );
}

/** A live slider: changes while dragging, `onRelease` once the handle is let go. */
export function SliderRow(p: { label: string; hint?: ReactNode; min: number; max: number; step: number; value: number; text: string; onChange: (v: number) => void; onRelease: () => void }) {
  return (
    <Row label={p.label} hint={p.hint}>
      <div className="settings-slider">
        <Slider.Root className="slider" min={p.min} max={p.max} step={p.step} value={[p.value]} onValueChange={([v]) => p.onChange(v)} onValueCommit={() => p.onRelease()}>
          <Slider.Track className="slider-track">
            <Slider.Range className="slider-range" />
          </Slider.Track>
          <Slider.Thumb className="slider-thumb" aria-label={p.label} />
        </Slider.Root>
        <output className="settings-slider-value">{p.text}</output>
      </div>
    </Row>
  );
}

export interface Segment<V> {
  value: V;
  label: string;
  tip?: string;
}

export function Segmented<V extends string | number>({ label, segments, value, onChange }: { label: string; segments: Segment<V>[]; value: V | undefined; onChange: (v: V) => void }) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {segments.map((s) => (
        <button key={String(s.value)} type="button" role="radio" aria-checked={s.value === value} className={s.value === value ? 'on' : ''} title={s.tip} onClick={() => onChange(s.value)}>
          {s.label}
        </button>
      ))}
    </div>
  );
}

export { Select, type Choice } from './KitSelect';

/** A text field that commits on blur or Enter; Escape reverts; follows outside changes while not focused. */
export function CommitField(p: { value: string; onCommit: (v: string) => void; allowEmpty?: boolean; maxLength?: number; placeholder?: string; id?: string; label?: string; inputMode?: 'numeric' }) {
  const [text, setText] = useState(p.value);
  const focused = useRef(false);
  const latest = useRef({ text, p });
  latest.current = { text, p };
  useEffect(() => {
    if (!focused.current) setText(p.value);
  }, [p.value]);
  const commit = () => {
    const { text: cur, p: props } = latest.current;
    const v = cur.trim();
    if (v === props.value) return;
    if (!v && !props.allowEmpty) {
      setText(props.value);
      return;
    }
    props.onCommit(v);
  };
  // Removed while focused: the typed text still counts.
  useEffect(() => () => void (focused.current && commit()), []);
  return (
    <input
      id={p.id}
      aria-label={p.label}
      className="text-field"
      spellCheck={false}
      value={text}
      maxLength={p.maxLength}
      placeholder={p.placeholder}
      inputMode={p.inputMode}
      onChange={(e) => setText(e.target.value)}
      onFocus={() => (focused.current = true)}
      onBlur={() => {
        focused.current = false;
        commit();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
        else if (e.key === 'Escape') {
          e.stopPropagation();
          setText(latest.current.p.value);
        }
      }}
    />
  );
}

export function Banner({ tone, title, body, tip, children }: { tone: 'warning' | 'danger'; title: string; body?: string; tip?: string; children?: ReactNode }) {
  return (
    <div className={`settings-banner settings-banner-${tone}`} role="status" title={tip}>
      <strong>{title}</strong>
      {body ? <div>{body}</div> : null}
      {children}
    </div>
  );
}
