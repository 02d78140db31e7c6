// Voice and audio: devices, transmission, voice processing, latency, tests.
import { RefreshCw } from 'lucide-react';
import { useEffect, useState } from 'react';
import { loadAudioDevices, openMicPrivacySettings, stopMicTest, switchMicTest } from '../../app/actions';
import { errorToast } from '../../app/run';
import { isCancelled } from '../../i18n/errors';
import { api } from '../../backend';
import type { AudioDevice } from '../../backend/types';
import { useT } from '../../i18n/translate';
import { micProblem, speakerProblem } from '../../lib/audioProblems';
import { isConnected, useApp } from '../../app/appStore';
import { editSettings, pushSettingsNow, saveSettingsNow } from '../../app/settingsSync';
import { nsToMs, msToNs } from '../../app/settings';
import { ui } from '../../app/uiStore';
import { Button } from '../../ui/controls';
import { BindingEditor } from './BindingEditor';
import { factorToPercent, gainText, latencyEstimate, percentToFactor, transmitModeOf } from './conversions';
import { HotkeyPermissionNotice } from './HotkeysPage';
import { LevelMeter } from './LevelMeter';
import { Banner, Card, Row, Segmented, Select, SliderRow, SwitchRow, type Choice } from '../../ui/rows';
import { platformKind } from './platform';

/** The device select's choices: system default, the devices, and a missing selection kept visible. */
export function deviceChoices(list: AudioDevice[] | undefined, selected: string, t: ReturnType<typeof useT>): Choice[] {
  const out: Choice[] = [{ value: '', label: t('audio.systemDefault') }];
  for (const d of list ?? []) out.push({ value: d.id, label: d.isDefault ? `${d.name} (${t('audio.default')})` : d.name });
  if (list && selected && !list.some((d) => d.id === selected)) out.push({ value: selected, label: t('audio.deviceMissing'), title: t('audio.deviceNotConnected'), disabled: true });
  return out;
}

function DevicesCard() {
  const t = useT();
  const devices = useApp((s) => s.devices);
  const audio = useApp((s) => s.state.audio);
  const a = useApp((s) => s.settings.audio);
  const [busy, setBusy] = useState(false);
  const mic = micProblem(audio, devices);
  const out = speakerProblem(audio);
  const refresh = async () => {
    setBusy(true);
    await loadAudioDevices();
    setBusy(false);
  };
  const outBanner = out === 'missing' ? (['notify.noOutputTitle', 'notify.noOutputBody'] as const) : out === 'unavailable' ? (['notify.outputUnavailableTitle', 'notify.outputUnavailableBody'] as const) : out === 'engine' ? (['notify.engineUnavailableTitle', 'notify.engineUnavailableBody'] as const) : undefined;
  const plat = platformKind();
  const inputs = devices?.inputs;
  const outputs = devices?.outputs;
  return (
    <Card title={t('audio.devices')} hint={devices?.backend ? t('audio.backend', { name: devices.backend }) : undefined}>
      <div className="settings-card-action">
        <Button variant="ghost" onClick={() => void refresh()} disabled={busy}>
          <RefreshCw size={14} className={busy ? 'spin' : ''} /> {t('audio.refresh')}
        </Button>
      </div>
      {outBanner ? <Banner tone="danger" title={t(outBanner[0])} body={t(outBanner[1])} tip={audio?.detail} /> : null}
      {mic === 'missing' ? <Banner tone="warning" title={t('audio.noMicTitle')} body={t('audio.noMicBody')} tip={outBanner ? undefined : audio?.detail} /> : null}
      {mic === 'unavailable' && out !== 'engine' ? <Banner tone="warning" title={t('notify.inputUnavailableTitle')} body={t('notify.inputUnavailableBody')} tip={outBanner ? undefined : audio?.detail} /> : null}
      {mic === 'consent' ? (
        <Banner tone="warning" title={t('audio.micNotAllowedTitle')} body={t(out ? 'audio.micNotAllowedBodyPlain' : 'audio.micNotAllowedBody')} tip={outBanner ? undefined : audio?.detail}>
          <Button onClick={() => editSettings((s) => void (s.audio.micConsent = 'granted'))}>{t('consent.allowMic')}</Button>
        </Banner>
      ) : null}
      {mic === 'permission' ? (
        <Banner tone="warning" title={t(plat === 'windows' ? 'privacy.blockedWindows' : plat === 'mac' ? 'privacy.blockedMac' : 'privacy.blockedOther')} body={t('privacy.body')} tip={outBanner ? undefined : audio?.detail}>
          {plat !== 'other' ? <Button onClick={() => void openMicPrivacySettings()}>{t('privacy.open')}</Button> : null}
        </Banner>
      ) : null}
      <Row label={t('audio.input')} id="set-input">
        <Select id="set-input" label={t('audio.input')} value={a.inputDevice} choices={deviceChoices(inputs, a.inputDevice, t)} onChange={(v) => editSettings((s) => void (s.audio.inputDevice = v))} />
      </Row>
      <Row label={t('audio.output')} id="set-output">
        <Select id="set-output" label={t('audio.output')} value={a.outputDevice} choices={deviceChoices(outputs, a.outputDevice, t)} onChange={(v) => editSettings((s) => void (s.audio.outputDevice = v))} />
      </Row>
      <SwitchRow
        label={t('consent.switch')}
        hint={t('consent.switchHint')}
        checked={a.micConsent === 'granted'}
        onChange={(on) => {
          editSettings((s) => void (s.audio.micConsent = on ? 'granted' : 'denied'));
          void saveSettingsNow();
        }}
      />
      <SliderRow label={t('audio.inputGain')} min={-20} max={20} step={1} value={Math.round(a.inputGainDb)} text={gainText(a.inputGainDb)} onChange={(v) => editSettings((s) => void (s.audio.inputGainDb = v), { live: true })} onRelease={pushSettingsNow} />
      <SliderRow label={t('audio.outputVolume')} min={0} max={200} step={5} value={factorToPercent(a.outputVolume)} text={factorToPercent(a.outputVolume) + ' %'} onChange={(v) => editSettings((s) => void (s.audio.outputVolume = percentToFactor(v)), { live: true })} onRelease={pushSettingsNow} />
      <SliderRow label={t('audio.effectsVolume')} min={0} max={100} step={5} value={factorToPercent(a.effectsVolume)} text={factorToPercent(a.effectsVolume) + ' %'} onChange={(v) => editSettings((s) => void (s.audio.effectsVolume = percentToFactor(v)), { live: true })} onRelease={pushSettingsNow} />
    </Card>
  );
}

function micShortText(p: ReturnType<typeof micProblem>, t: ReturnType<typeof useT>): string | undefined {
  switch (p) {
    case 'missing':
      return t('audio.noMicShort');
    case 'unavailable':
      return t('audio.micUnavailableShort');
    case 'consent':
      return t('audio.micNotAllowedShort');
    case 'permission':
      return t('audio.micBlockedShort');
  }
  return undefined;
}

function TransmissionCard() {
  const t = useT();
  const a = useApp((s) => s.settings.audio);
  const ptt = useApp((s) => s.settings.hotkeys.pushToTalk);
  const mic = useApp((s) => micProblem(s.state.audio, s.devices));
  const mode = transmitModeOf(a.transmitMode);
  const manual = mode === 'vad' && !a.vadAuto;
  return (
    <Card title={t('audio.transmission')} hint={t('audio.transmissionHint')}>
      <Segmented
        label={t('audio.transmission')}
        value={mode}
        segments={[
          { value: 'vad', label: t('audio.mode.vad') },
          { value: 'ptt', label: t('audio.mode.ptt') },
          { value: 'continuous', label: t('audio.mode.continuous') },
        ]}
        onChange={(v) => editSettings((s) => void (s.audio.transmitMode = v))}
      />
      {mode === 'vad' ? <SwitchRow label={t('audio.vadAuto')} hint={t('audio.vadAutoHint')} checked={a.vadAuto} onChange={(v) => editSettings((s) => void (s.audio.vadAuto = v))} /> : null}
      {mode === 'ptt' ? (
        <Row label={t('audio.pttKeys')} hint={t('audio.pttHint')}>
          <BindingEditor own={t("audio.mode.ptt")} bindings={ptt} label={t('audio.pttKeys')} onChange={(b) => editSettings((s) => void (s.hotkeys.pushToTalk = b))} />
        </Row>
      ) : null}
      {mode === 'continuous' ? <p className="settings-card-hint">{t('audio.continuousHint')}</p> : null}
      <LevelMeter
        threshold={manual ? Math.round(a.vadThresholdDb) : undefined}
        onThreshold={(db) => editSettings((s) => void (s.audio.vadThresholdDb = db), { live: true })}
        onRelease={pushSettingsNow}
        unavailable={micShortText(mic, t)}
      />
      {manual ? <p className="settings-card-hint">{t('audio.vadManualHint')}</p> : null}
      {mode === 'vad' ? (
        <SliderRow label={t('audio.vadHangover')} min={0} max={1000} step={25} value={nsToMs(a.vadHangover)} text={nsToMs(a.vadHangover) + ' ms'} onChange={(v) => editSettings((s) => void (s.audio.vadHangover = msToNs(v)), { live: true })} onRelease={pushSettingsNow} />
      ) : null}
      {mode === 'ptt' ? (
        <>
          <SliderRow label={t('audio.pttRelease')} min={0} max={500} step={10} value={nsToMs(a.pttRelease)} text={nsToMs(a.pttRelease) + ' ms'} onChange={(v) => editSettings((s) => void (s.audio.pttRelease = msToNs(v)), { live: true })} onRelease={pushSettingsNow} />
          <SwitchRow label={t('audio.pttSound')} hint={t('audio.pttSoundHint')} checked={a.playPttSound} onChange={(v) => editSettings((s) => void (s.audio.playPttSound = v))} />
        </>
      ) : null}
    </Card>
  );
}

function ProcessingCard() {
  const t = useT();
  const a = useApp((s) => s.settings.audio);
  return (
    <Card title={t('audio.processing')} hint={t('audio.processingHint')}>
      <SwitchRow label={t('audio.noiseSuppression')} hint={t('audio.noiseSuppressionHint')} checked={a.noiseSuppression} onChange={(v) => editSettings((s) => void (s.audio.noiseSuppression = v))} />
      <SwitchRow label={t('audio.agc')} hint={t('audio.agcHint')} checked={a.agc} onChange={(v) => editSettings((s) => void (s.audio.agc = v))} />
      <SwitchRow label={t('audio.highPass')} hint={t('audio.highPassHint')} checked={a.highPass} onChange={(v) => editSettings((s) => void (s.audio.highPass = v))} />
    </Card>
  );
}

function LatencyCard() {
  const t = useT();
  const a = useApp((s) => s.settings.audio);
  const frame = a.frameMs === 10 || a.frameMs === 20 ? a.frameMs : undefined;
  const jitter = a.jitterMode === 'low' || a.jitterMode === 'stable' ? a.jitterMode : 'auto';
  const frameHint = frame === 10 ? t('audio.frame10Hint') : frame === 20 ? t('audio.frame20Hint') : t('audio.frameUnknownHint', { ms: a.frameMs });
  const jitterHint = t(jitter === 'low' ? 'audio.jitterLowHint' : jitter === 'stable' ? 'audio.jitterStableHint' : 'audio.jitterAutoHint');
  return (
    <Card title={t('audio.latency')} hint={t('audio.latencyHint')}>
      <Row label={t('audio.estimate')} hint={t('audio.estimateHint')}>
        <strong data-testid="latency-estimate">{t('audio.estimateValue', { ms: latencyEstimate(a) })}</strong>
      </Row>
      <Row label={t('audio.frameSize')} hint={frameHint}>
        <Segmented label={t('audio.frameSize')} value={frame} segments={[{ value: 10, label: t('audio.frame10') }, { value: 20, label: t('audio.frame20') }]} onChange={(v) => editSettings((s) => void (s.audio.frameMs = v))} />
      </Row>
      <Row label={t('audio.jitter')} hint={jitterHint}>
        <Segmented
          label={t('audio.jitter')}
          value={jitter}
          segments={[
            { value: 'auto', label: t('audio.jitterAuto') },
            { value: 'low', label: t('audio.jitterLow') },
            { value: 'stable', label: t('audio.jitterStable') },
          ]}
          onChange={(v) => editSettings((s) => void (s.audio.jitterMode = v))}
        />
      </Row>
    </Card>
  );
}

function TestCard() {
  const t = useT();
  const connected = useApp((s) => isConnected(s.state));
  const mic = useApp((s) => micProblem(s.state.audio, s.devices));
  const flags = useApp((s) => s.state.self as { micTest?: boolean; echoTest?: boolean } | undefined);
  const [micOver, setMicOver] = useState<boolean | undefined>();
  const [echoOver, setEchoOver] = useState<boolean | undefined>();
  useEffect(() => setMicOver(undefined), [flags?.micTest]);
  useEffect(() => setEchoOver(undefined), [flags?.echoTest]);
  const micOn = micOver ?? !!flags?.micTest;
  const echoOn = echoOver ?? !!flags?.echoTest;
  const missing = mic === 'missing';
  const clickMic = () => {
    const on = !micOn;
    const start = () => {
      setMicOver(on);
      void switchMicTest(on).then((ok) => !ok && setMicOver(!on));
    };
    if (on && mic === 'consent') ui.askMicConsent(start);
    else start();
  };
  const clickEcho = () => {
    const on = !echoOn;
    if (on && mic === 'consent') {
      ui.askMicConsent();
      return;
    }
    setEchoOver(on);
    api()
      .SetEchoTest(on)
      .catch((e: unknown) => {
        if (!isCancelled(e)) errorToast(e, 'toast.echoFailed');
        setEchoOver(!on);
      });
  };
  return (
    <Card title={t('audio.test')} hint={t('audio.testHint')}>
      <div className="settings-buttons">
        <Button onClick={clickMic} disabled={missing && !micOn}>
          {t(micOn ? 'audio.micTestStop' : 'audio.micTest')}
        </Button>
        <Button onClick={clickEcho} disabled={(!connected || missing) && !echoOn} title={connected ? undefined : t('audio.echoNeedsConnection')}>
          {t(echoOn ? 'audio.echoTestStop' : 'audio.echoTest')}
        </Button>
      </div>
      <p className={missing ? 'settings-card-hint warning' : 'settings-card-hint'}>{t(missing ? 'audio.testsNeedMic' : connected ? 'audio.echoHint' : 'audio.echoNeedsConnection')}</p>
    </Card>
  );
}

export function AudioPage() {
  const mode = useApp((s) => transmitModeOf(s.settings.audio.transmitMode));
  useEffect(() => {
    void loadAudioDevices();
    return () => {
      stopMicTest();
      api()
        .SetEchoTest(false)
        .catch(() => undefined);
    };
  }, []);
  return (
    <>
      {mode === 'ptt' ? <HotkeyPermissionNotice /> : null}
      <DevicesCard />
      <TransmissionCard />
      <ProcessingCard />
      <LatencyCard />
      <TestCard />
    </>
  );
}

