// The quick-connect form: address, nickname, optional password and saving it
// as a bookmark.
import { KeyRound, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { connectTo, lastConnectRequest } from '../../app/actions';
import { showToast } from '../../ui/toast';
import { findBookmark } from '../../i18n/address';
import { translate, useT } from '../../i18n/translate';
import { readLastConnect, writeLastConnect } from '../../lib/lastConnect';
import { appStore, useApp } from '../../app/appStore';
import { ui } from '../../app/uiStore';
import { Button, Field, IconButton, TextField } from '../../ui/controls';

export function QuickConnectForm() {
  const t = useT();
  const [start] = useState(readLastConnect);
  const settingsNick = useApp((s) => s.settings.nick);
  const conn = useApp((s) => s.state.conn);
  const [address, setAddress] = useState(start.address);
  const [nick, setNick] = useState(start.nick || appStore.getState().settings.nick);
  const [password, setPassword] = useState('');
  const [showPw, setShowPw] = useState(false);
  const addrRef = useRef<HTMLInputElement>(null);
  const pwRef = useRef<HTMLInputElement>(null);

  useEffect(() => addrRef.current?.focus(), []);
  useEffect(() => {
    if (!nick && settingsNick) setNick(settingsNick);
    // Only while the field is empty: later typing wins.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settingsNick]);
  // A wrong server password after a quick connect opens the field with the core's address.
  const [focusPw, setFocusPw] = useState(0);
  useEffect(() => {
    if (conn.errCode !== 'bad_password' || !conn.address) return;
    if (lastConnectRequest()?.bookmarkId) return;
    setAddress(conn.address);
    setShowPw(true);
    setFocusPw((n) => n + 1);
  }, [conn.errCode, conn.address, conn.error]);
  // Focus on the frame after the field is drawn.
  useEffect(() => {
    if (!focusPw) return;
    const r = requestAnimationFrame(() => pwRef.current?.focus());
    return () => cancelAnimationFrame(r);
  }, [focusPw]);

  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    const a = address.trim();
    if (!a) return;
    const n = nick.trim();
    const ok = await connectTo({ address: a, nick: n || appStore.getState().settings.nick || undefined, password: password || undefined });
    if (ok) writeLastConnect({ address: a, nick: n });
  };

  const saveBookmark = () => {
    const a = address.trim();
    if (!a) return;
    const found = findBookmark(appStore.getState().bookmarks, a, nick.trim());
    if (found) {
      showToast('info', translate('home.alreadyBookmarked', { name: found.name || found.address }));
      ui.openDialog({ kind: 'bookmark', bookmark: found });
    } else {
      ui.openDialog({ kind: 'bookmark', draft: { address: a, nick: nick.trim() || undefined, password: password || undefined } });
    }
  };

  const invalidPw = conn.errCode === 'bad_password';
  return (
    <form className="card quick-connect" onSubmit={submit} aria-labelledby="qc-title">
      <h2 id="qc-title" className="card-title">
        {t('home.quickConnect')}
      </h2>
      <div className="qc-fields">
        <Field label={t('home.address')} htmlFor="qc-address">
          <TextField id="qc-address" ref={addrRef} required value={address} placeholder={t('home.addressPlaceholder')} onChange={(e) => setAddress(e.target.value)} />
        </Field>
        <Field label={t('home.nickname')} htmlFor="qc-nick">
          <TextField id="qc-nick" maxLength={32} value={nick} placeholder={t('home.nickPlaceholder')} onChange={(e) => setNick(e.target.value)} />
        </Field>
      </div>
      {showPw ? (
        <Field label={t('home.serverPassword')} htmlFor="qc-password">
          <div className="with-end">
            <TextField id="qc-password" ref={pwRef} type="password" autoComplete="off" invalid={invalidPw} value={password} onChange={(e) => setPassword(e.target.value)} />
            <IconButton
              label={t('home.removePassword')}
              size="sm"
              onClick={() => {
                setPassword('');
                setShowPw(false);
              }}
            >
              <X size={14} />
            </IconButton>
          </div>
        </Field>
      ) : null}
      <div className="row gap8 wrap">
        <Button type="submit" variant="primary" busy={conn.status === 'connecting'} disabled={!address.trim()}>
          {t('home.connect')}
        </Button>
        {!showPw ? (
          <Button variant="ghost" icon={<KeyRound size={14} />} onClick={() => setShowPw(true)}>
            {t('home.addPassword')}
          </Button>
        ) : null}
        <Button variant="ghost" disabled={!address.trim()} onClick={saveBookmark}>
          {t('home.saveBookmark')}
        </Button>
      </div>
    </form>
  );
}
