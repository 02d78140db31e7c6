// The dialog that starts an own share: the capture sources with thumbnails,
// the quality and the pointer switch; for the desktop portal it waits until
// the desktop's own dialog is answered.
import { AppWindow, Monitor, RefreshCw, ScreenShare, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { runWithToast } from '../../app/run';
import { startScreenShare, stopScreenShare } from '../../app/actions';
import { api } from '../../backend';
import { ModalFrame } from '../../ui/ModalFrame';
import { errorText } from '../../i18n/errors';
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { streamStore, useStreams } from './streamStore';
import { PRESETS } from '../settings';
import { Select } from '../../ui/rows';
import { Badge, Button, Spinner, Switch } from '../../ui/controls';

export interface Source {
  id: string;
  kind: string;
  name?: string;
  app?: string;
  w?: number;
  h?: number;
  fps?: number;
  primary?: boolean;
  thumb?: string;
}

export const isPortalSource = (s: Source): boolean => s.kind === 'portal' || s.id.startsWith('portal:');
const isRemembered = (s: Source): boolean => s.id.startsWith('portal:');

/** The selection after a new list: kept when still listed, else the portal, the primary monitor or the first. */
export function pickSelection(list: Source[], current?: string): string | undefined {
  if (current && list.some((s) => s.id === current)) return current;
  return (list.find(isPortalSource) ?? list.find((s) => s.kind === 'monitor' && s.primary) ?? list[0])?.id;
}

type Load = { state: 'loading' } | { state: 'failed'; error: string } | { state: 'done'; list: Source[] };

export function SharePicker() {
  const open = useStreams((s) => s.pickerOpen);
  return open ? <PickerDialog /> : null;
}

function PickerDialog() {
  const t = useT();
  const settings = useApp((s) => s.settings.screen);
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [selected, setSelected] = useState<string>();
  const [preset, setPreset] = useState(() => ((PRESETS as readonly string[]).includes(settings.preset) ? settings.preset : 'auto'));
  const [cursor, setCursor] = useState(settings.cursor !== false);
  const [starting, setStarting] = useState(false);
  const [waiting, setWaiting] = useState<{ local: number; seen: boolean }>();
  const seq = useRef(0);
  const myShares = useStreams((s) => s.myShares);

  const list = load.state === 'done' ? load.list : [];
  const refresh = () => {
    const n = ++seq.current;
    api()
      .ScreenSources(true)
      .then((r: Source[]) => {
        if (n !== seq.current) return;
        const sources = Array.isArray(r) ? r : [];
        setLoad({ state: 'done', list: sources });
        setSelected((cur) => pickSelection(sources, cur));
      })
      .catch((e: unknown) => n === seq.current && setLoad({ state: 'failed', error: errorText(e) }));
  };
  useEffect(refresh, []);

  const close = () => streamStore.setState({ pickerOpen: false });

  // While the desktop's dialog is open: close once the share is live, back to the list when it fails or vanishes.
  useEffect(() => {
    if (!waiting) return;
    const m = myShares.find((x) => x.local === waiting.local);
    if (m && (m.status === 'live' || Number(m.w) > 0)) close();
    else if (m && m.status === 'error') setWaiting(undefined);
    else if (m && !waiting.seen) setWaiting({ ...waiting, seen: true });
    else if (!m && waiting.seen) setWaiting(undefined);
  }, [myShares, waiting]);

  const start = async (id = selected) => {
    if (!id || starting || waiting) return;
    const src = list.find((s) => s.id === id);
    setStarting(true);
    const local = await startScreenShare({ sourceId: id, preset, fps: 0, kbps: 0, cursor });
    setStarting(false);
    if (local === undefined) return;
    if (src && isPortalSource(src)) setWaiting({ local, seen: myShares.some((m) => m.local === local) });
    else close();
  };
  const cancel = () => {
    if (waiting) void stopScreenShare(waiting.local);
    close();
  };
  const forget = async (id: string) => {
    await runWithToast(() => api().ScreenForget(id), { error: 'screen.forgetFailed' });
    refresh();
  };

  const portals = useMemo(() => list.filter(isPortalSource), [list]);
  const monitors = list.filter((s) => !isPortalSource(s) && s.kind === 'monitor');
  const windows = list.filter((s) => !isPortalSource(s) && s.kind === 'window');

  const footer = waiting ? (
    <Button variant="secondary" onClick={cancel}>
      {t('common.cancel')}
    </Button>
  ) : (
    <>
      <Button variant="ghost" onClick={cancel}>
        {t('common.cancel')}
      </Button>
      <Button variant="primary" busy={starting} disabled={!selected || starting} onClick={() => void start()} icon={<ScreenShare size={15} aria-hidden />}>
        {t('screen.start')}
      </Button>
    </>
  );

  return (
    <ModalFrame size="xl" name="share-picker" title={t('screen.pickerTitle')} onClose={cancel} footer={footer}>
      {waiting ? (
        <div className="picker-waiting" role="status">
          <Spinner size={28} />
          <strong>{t('screen.waitingDialog')}</strong>
          <span className="muted">{t('screen.waitingDialogHint')}</span>
        </div>
      ) : (
        <>
          <div className="row between">
            <span className="muted">{t('screen.pickerHint')}</span>
            <Button size="sm" variant="ghost" onClick={refresh} icon={<RefreshCw size={14} aria-hidden />}>
              {t('screen.refresh')}
            </Button>
          </div>
          {load.state === 'loading' ? (
            <div className="picker-waiting" role="status">
              <Spinner size={22} />
              <span className="muted">{t('screen.loadingSources')}</span>
            </div>
          ) : load.state === 'failed' ? (
            <div className="picker-waiting" role="alert">
              <strong>{t('screen.sourcesFailed')}</strong>
              <span className="muted">{load.error}</span>
            </div>
          ) : list.length === 0 ? (
            <div className="picker-waiting muted">{t('screen.noSources')}</div>
          ) : null}
          <div className="mt8">
            {portals.map((s) => (
              <div key={s.id} className="source-wrap">
              <button type="button" className="portal-pick" aria-pressed={s.id === selected} onClick={() => setSelected(s.id)} onDoubleClick={() => void start(s.id)}>
                <ScreenShare size={22} aria-hidden />
                <span className="grow">
                  <span className="source-name">{s.kind === 'portal' ? t('screen.portalPick') : s.name || t('screen.portalPick')}</span>
                  <span className="muted small" style={{ display: 'block' }}>
                    {t('screen.portalPickHint')}
                  </span>
                </span>
                {isRemembered(s) ? <Badge>{t('screen.remembered')}</Badge> : null}
              </button>
              {isRemembered(s) ? <ForgetButton onForget={() => void forget(s.id)} /> : null}
              </div>
            ))}
          </div>
          <SourceGrid title={t('screen.monitors')} list={monitors} selected={selected} onSelect={setSelected} onStart={(id) => void start(id)} onForget={(id) => void forget(id)} />
          <SourceGrid title={t('screen.windows')} list={windows} selected={selected} onSelect={setSelected} onStart={(id) => void start(id)} onForget={(id) => void forget(id)} />
          <div className="picker-options">
            <label className="row gap8" htmlFor="picker-quality">
              {t('screen.quality')}
              <Select id="picker-quality" label={t('screen.quality')} value={preset} choices={PRESETS.map((p) => ({ value: p, label: t(`screen.preset.${p}`) }))} onChange={setPreset} />
            </label>
            <span className="row gap8">
              <Switch id="picker-cursor" checked={cursor} onChange={setCursor} label={t('screen.cursor')} />
              <label htmlFor="picker-cursor">{t('screen.cursor')}</label>
            </span>
          </div>
        </>
      )}
    </ModalFrame>
  );
}

function ForgetButton({ onForget }: { onForget: () => void }) {
  const t = useT();
  return (
    <button type="button" className="icon-btn icon-btn-sm source-forget" aria-label={t('screen.forget')} title={t('screen.forgetHint')} onClick={onForget}>
      <X size={14} aria-hidden />
    </button>
  );
}

function SourceGrid(p: { title: string; list: Source[]; selected?: string; onSelect: (id: string) => void; onStart: (id: string) => void; onForget: (id: string) => void }) {
  if (p.list.length === 0) return null;
  return (
    <>
      <div className="picker-section">{p.title}</div>
      <div className="picker-grid">
        {p.list.map((s) => (
          <SourceCard key={s.id} source={s} selected={s.id === p.selected} onSelect={() => p.onSelect(s.id)} onStart={() => p.onStart(s.id)} onForget={() => p.onForget(s.id)} />
        ))}
      </div>
    </>
  );
}

function SourceCard({ source: s, selected, onSelect, onStart, onForget }: { source: Source; selected: boolean; onSelect: () => void; onStart: () => void; onForget: () => void }) {
  const t = useT();
  const Icon = s.kind === 'window' ? AppWindow : Monitor;
  const details = [s.app, s.w && s.w > 0 ? `${s.w}×${s.h}` : '', s.fps && s.fps > 0 ? `${s.fps} Hz` : ''].filter(Boolean).join(' · ');
  return (
    <div className="source-wrap">
    <button type="button" className="source-card" aria-pressed={selected} onClick={onSelect} onDoubleClick={onStart}>
      <div className="source-thumb">{s.thumb ? <img src={s.thumb} alt="" /> : <Icon size={32} aria-hidden />}</div>
      <div className="source-name ellipsis">
        <bdi>{s.name || t(s.kind === 'window' ? 'screen.kindWindow' : 'screen.kindMonitor')}</bdi>
      </div>
      <div className="source-badges">
        {s.primary ? <Badge tone="accent">{t('screen.primary')}</Badge> : null}
        {isRemembered(s) ? <Badge>{t('screen.remembered')}</Badge> : null}
      </div>
      {details ? <div className="muted small ellipsis">{details}</div> : null}
    </button>
    {isRemembered(s) ? <ForgetButton onForget={onForget} /> : null}
    </div>
  );
}
