// The password form shown when a bookmark's server refused its password:
// connect again with a new one, optionally stored in the bookmark.
import { useEffect, useRef, useState } from 'react';
import { connectBookmark, storeBookmark } from '../../app/actions';
import type { Bookmark } from '../../backend/types';
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { Button, Field, Switch, TextField } from '../../ui/controls';

export function BookmarkPasswordForm({ bookmark }: { bookmark: Bookmark }) {
  const t = useT();
  const connecting = useApp((s) => s.state.conn.status === 'connecting');
  const [pw, setPw] = useState('');
  const [update, setUpdate] = useState(true);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const r = requestAnimationFrame(() => ref.current?.focus());
    return () => cancelAnimationFrame(r);
  }, []);
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!pw) return;
    const next = { ...bookmark, password: pw };
    if (update) await storeBookmark(next);
    await connectBookmark(next);
  };
  return (
    <form className="bookmark-password" onSubmit={submit}>
      <Field label={t('home.serverPassword')} htmlFor="bm-pw">
        <div className="row gap8">
          <TextField id="bm-pw" ref={ref} type="password" autoComplete="off" value={pw} placeholder={t('home.passwordFor', { name: bookmark.name || bookmark.address })} onChange={(e) => setPw(e.target.value)} />
          <Button type="submit" variant="primary" busy={connecting} disabled={!pw}>
            {t('home.connect')}
          </Button>
        </div>
      </Field>
      <label className="row gap8 small">
        <Switch checked={update} onChange={setUpdate} label={t('home.updateBookmarkPassword')} /> {t('home.updateBookmarkPassword')}
      </label>
    </form>
  );
}
