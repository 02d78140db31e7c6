// Screen sharing: quality, watching and the stop-sharing hotkey.
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { editSettings } from '../../app/settingsSync';
import { Button } from '../../ui/controls';
import { digitsValue, FPS_MAX, KBPS_MAX, layoutOf } from './conversions';
import { ActionRow } from './HotkeysPage';
import { Banner, Card, CommitField, Row, Segmented, Select, SwitchRow } from '../../ui/rows';
import { platformKind } from './platform';

export const PRESETS = ['auto', 'source', '1440p60', '1080p60', '1080p30', '720p30'] as const;

export function ScreenPage() {
  const t = useT();
  const s = useApp((st) => st.settings.screen);
  const preset = (PRESETS as readonly string[]).includes(s.preset) ? s.preset : 'auto';
  return (
    <>
      <Card title={t('screen.settings.share')} hint={t('screen.settings.shareHint')}>
        {platformKind() === 'mac' ? <Banner tone="warning" title={t('screen.unsupported')} /> : null}
        <Row label={t('screen.settings.preset')} id="set-preset">
          <Select id="set-preset" label={t('screen.settings.preset')} value={preset} choices={PRESETS.map((p) => ({ value: p, label: t(`screen.preset.${p}`) }))} onChange={(v) => editSettings((x) => void (x.screen.preset = v))} />
        </Row>
        <Row label={t('screen.settings.fps')} hint={t('screen.settings.fpsHint')} id="set-fps">
          <CommitField id="set-fps" inputMode="numeric" allowEmpty value={String(s.fps ?? 0)} onCommit={(v) => editSettings((x) => void (x.screen.fps = digitsValue(v, FPS_MAX)))} />
        </Row>
        <Row label={t('screen.settings.kbps')} hint={t('screen.settings.kbpsHint')} id="set-kbps">
          <CommitField id="set-kbps" inputMode="numeric" allowEmpty value={String(s.kbps ?? 0)} onCommit={(v) => editSettings((x) => void (x.screen.kbps = digitsValue(v, KBPS_MAX)))} />
        </Row>
        <SwitchRow label={t('screen.cursor')} hint={t('screen.settings.cursorHint')} checked={s.cursor !== false} onChange={(v) => editSettings((x) => void (x.screen.cursor = v))} />
      </Card>
      <Card title={t('screen.settings.watch')} hint={t('screen.settings.watchHint')}>
        <SwitchRow label={t('screen.settings.notify')} hint={t('screen.settings.notifyHint')} checked={s.notify !== false} onChange={(v) => editSettings((x) => void (x.screen.notify = v))} />
        <Row label={t('screen.settings.layout')} hint={t('screen.settings.layoutHint')}>
          <Segmented
            label={t('screen.settings.layout')}
            value={layoutOf(s.layout)}
            segments={[
              { value: 'grid', label: t('screen.layout.grid'), tip: t('screen.layout.gridHint') },
              { value: 'row', label: t('screen.layout.row'), tip: t('screen.layout.rowHint') },
              { value: 'focus', label: t('screen.layout.focus'), tip: t('screen.layout.focusHint') },
            ]}
            onChange={(v) => editSettings((x) => void (x.screen.layout = v))}
          />
        </Row>
        <Row label={t('screen.settings.order')} hint={t('screen.settings.orderHint')}>
          <Button variant="ghost" disabled={!s.order?.length} onClick={() => editSettings((x) => void (x.screen.order = []))}>
            {t('screen.settings.resetOrder')}
          </Button>
        </Row>
      </Card>
      <Card title={t('screen.settings.hotkeys')} hint={t('hotkeys.globalHint')}>
        <ActionRow list="screenStop" label="hotkeys.screenStop" hint="hotkeys.screenStopHint" />
      </Card>
    </>
  );
}
