// Appearance: theme, accent, layout, language and window behaviour.
import { Check } from 'lucide-react';
import { useEffect } from 'react';
import { switchAutostart } from '../../app/actions';
import { contrast } from '../../app/theme';
import { api } from '../../backend';
import { useT } from '../../i18n/translate';
import { deepEqual } from '../../lib/equal';
import { appStore, useApp } from '../../app/appStore';
import { editSettings, pushSettingsNow } from '../../app/settingsSync';
import { FONT_SCALES, fontScaleChoice, themeOf } from './conversions';
import { Card, Row, Segmented, Select, SwitchRow } from '../../ui/rows';

export const ACCENT_PRESETS = [
  ['#3ddc97', 'mint'],
  ['#5b8cff', 'blue'],
  ['#7c6cff', 'indigo'],
  ['#c36bff', 'violet'],
  ['#ff5fa2', 'pink'],
  ['#ff6b4a', 'coral'],
  ['#f5a524', 'amber'],
  ['#2bb673', 'green'],
  ['#14b8c4', 'teal'],
] as const;

/** The check mark on a swatch: white when it contrasts at least 3 against it. */
export const checkColour = (accent: string): string => (contrast('#ffffff', accent) >= 3 ? '#ffffff' : '#0d1017');

export function AppearancePage() {
  const t = useT();
  const u = useApp((s) => s.settings.ui);
  const noTray = useApp((s) => !!s.info?.trayUnavailable);
  const autostart = useApp((s) => s.autostart);
  useEffect(() => {
    void api()
      .Info()
      .then((info) => {
        if (info && !deepEqual(info, appStore.getState().info)) appStore.setState({ info });
      })
      .catch(() => undefined);
  }, []);
  const accent = u.accent.toLowerCase();
  return (
    <>
      <Card title={t('appearance.theme')}>
        <Segmented
          label={t('appearance.theme')}
          value={themeOf(u.theme)}
          segments={[
            { value: 'dark', label: t('appearance.dark') },
            { value: 'light', label: t('appearance.light') },
            { value: 'system', label: t('appearance.system') },
          ]}
          onChange={(v) => editSettings((s) => void (s.ui.theme = v))}
        />
        <Row label={t('appearance.accent')}>
          <div className="swatches">
            {ACCENT_PRESETS.map(([c, name]) => (
              <button key={c} type="button" className="swatch" style={{ background: c }} title={t(`appearance.accentName.${name}`)} aria-label={t(`appearance.accentName.${name}`)} aria-pressed={accent === c} onClick={() => editSettings((s) => void (s.ui.accent = c))}>
                {accent === c ? <Check size={14} color={checkColour(c)} /> : null}
              </button>
            ))}
            <input type="color" className={ACCENT_PRESETS.some(([c]) => c === accent) ? 'swatch-custom' : 'swatch-custom on'} aria-label={t('appearance.custom')} title={t('appearance.custom')} value={/^#[0-9a-f]{6}$/.test(accent) ? accent : '#3ddc97'} onChange={(e) => editSettings((s) => void (s.ui.accent = e.target.value), { live: true })} onBlur={pushSettingsNow} />
          </div>
        </Row>
      </Card>
      <Card title={t('appearance.layout')}>
        <SwitchRow label={t('appearance.compact')} hint={t('appearance.compactHint')} checked={u.compact} onChange={(v) => editSettings((s) => void (s.ui.compact = v))} />
        <Row label={t('appearance.fontScale')} hint={t('appearance.fontScaleHint')}>
          <Segmented label={t('appearance.fontScale')} value={fontScaleChoice(u.fontScale)} segments={FONT_SCALES.map((f) => ({ value: f, label: Math.round(f * 100) + '%' }))} onChange={(v) => editSettings((s) => void (s.ui.fontScale = v))} />
        </Row>
        <SwitchRow label={t('appearance.clock24')} checked={u.clock24h} onChange={(v) => editSettings((s) => void (s.ui.clock24h = v))} />
        <Row label={t('appearance.language')} id="set-lang">
          <Select
            id="set-lang"
            label={t('appearance.language')}
            value={u.language === 'en' || u.language === 'de' ? u.language : ''}
            choices={[
              { value: '', label: t('appearance.languageSystem') },
              { value: 'en', label: 'English' },
              { value: 'de', label: 'Deutsch' },
            ]}
            onChange={(v) => editSettings((s) => void (s.ui.language = v))}
          />
        </Row>
      </Card>
      <Card title={t('appearance.window')}>
        <SwitchRow label={t('appearance.tray')} hint={t(noTray ? 'appearance.noTray' : 'appearance.trayHint')} checked={!noTray && u.minimizeToTray} disabled={noTray} onChange={(v) => editSettings((s) => void (s.ui.minimizeToTray = v))} />
        <SwitchRow label={t('appearance.startMinimized')} hint={noTray ? t('appearance.startMinimizedNoTray') : undefined} checked={u.startMinimized} disabled={noTray} onChange={(v) => editSettings((s) => void (s.ui.startMinimized = v))} />
        <SwitchRow label={t('appearance.autostart')} checked={autostart} onChange={(v) => void switchAutostart(v)} />
      </Card>
    </>
  );
}
