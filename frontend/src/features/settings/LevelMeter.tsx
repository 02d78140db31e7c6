// The input level bar of the audio page: polls the newest "meter" sample on
// animation frames and writes only changed values to the elements.
import { Slider } from 'radix-ui';
import { useEffect, useRef } from 'react';
import { holdMeter } from '../../app/actions';
import { useT } from '../../i18n/translate';
import { meter } from './meter';
import { barStep, levelFraction } from './conversions';

interface Level {
  inputDb?: number;
  peakDb?: number;
  gateOpen?: boolean;
  transmitting?: boolean;
}

const PEAK_HOLD_MS = 900;

export function LevelMeter(p: { threshold?: number; onThreshold?: (db: number) => void; onRelease?: () => void; unavailable?: string }) {
  const t = useT();
  const bar = useRef<HTMLDivElement>(null);
  const peak = useRef<HTMLDivElement>(null);
  const label = useRef<HTMLSpanElement>(null);
  const dot = useRef<HTMLSpanElement>(null);
  const value = useRef<HTMLSpanElement>(null);
  const unavailable = p.unavailable;

  useEffect(() => holdMeter(250), []);
  useEffect(() => {
    let shown = 0;
    let peakShown = 0;
    let peakAt = 0;
    const written: Record<string, string> = {};
    const put = (key: string, v: string, f: () => void) => {
      if (written[key] !== v) {
        written[key] = v;
        f();
      }
    };
    let frame = 0;
    const tick = () => {
      const lv = (unavailable ? undefined : meter.current()) as Level | undefined;
      const target = lv ? levelFraction(lv.inputDb ?? -70) : 0;
      shown = barStep(shown, target);
      const pk = lv ? levelFraction(lv.peakDb ?? lv.inputDb ?? -70) : 0;
      const now = performance.now();
      if (pk >= peakShown) {
        peakShown = pk;
        peakAt = now;
      } else if (now - peakAt > PEAK_HOLD_MS) peakShown = barStep(peakShown, pk);
      const w = (shown * 100).toFixed(1) + '%';
      put('w', w, () => bar.current && (bar.current.style.width = w));
      const pl = peakShown < 0.02 ? '' : (peakShown * 100).toFixed(1) + '%';
      put('p', pl, () => {
        if (!peak.current) return;
        peak.current.style.display = pl ? '' : 'none';
        if (pl) peak.current.style.left = pl;
      });
      const state = unavailable ? 'none' : !lv ? 'none' : lv.transmitting ? 'tx' : lv.gateOpen ? 'voice' : 'silent';
      const text = unavailable ?? (!lv ? t('audio.meter.noSignal') : lv.transmitting ? t('audio.meter.transmitting') : lv.gateOpen ? t('audio.meter.voice') : t('audio.meter.silent'));
      put('s', state, () => dot.current && (dot.current.dataset.state = state));
      put('l', text, () => label.current && (label.current.textContent = text));
      const db = lv && Number.isFinite(lv.inputDb) ? Math.max(-70, Math.round(lv.inputDb!)) + ' dB' : '–';
      put('v', db, () => value.current && (value.current.textContent = db));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [unavailable, t]);

  const th = p.threshold;
  return (
    <div className="level-meter" data-testid="level-meter">
      <div className="level-meter-track">
        {th !== undefined ? <div className="level-meter-gated" style={{ width: levelFraction(th) * 100 + '%' }} /> : null}
        <div className="level-meter-bar" ref={bar} />
        <div className="level-meter-peak" ref={peak} style={{ display: 'none' }} />
        {th !== undefined ? (
          <Slider.Root className="slider level-meter-slider" min={-70} max={0} step={1} value={[th]} onValueChange={([v]) => p.onThreshold?.(v)} onValueCommit={() => p.onRelease?.()}>
            <Slider.Track className="slider-track level-meter-slider-track" />
            <Slider.Thumb className="slider-thumb" aria-label={t('audio.vadThreshold')} />
          </Slider.Root>
        ) : null}
      </div>
      <div className="level-meter-legend">
        <span className="level-meter-dot" ref={dot} data-state="none" />
        <span ref={label} data-testid="meter-label" />
        <span className="level-meter-db" ref={value} data-testid="meter-db">
          –
        </span>
        {th !== undefined ? <span className="level-meter-th">{t('audio.thresholdValue', { db: th })}</span> : null}
      </div>
    </div>
  );
}
