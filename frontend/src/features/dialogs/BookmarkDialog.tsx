// Adding or editing a bookmark; saving an address and nick that a bookmark
// already has updates that bookmark.
import { Bookmark as BookmarkIcon } from 'lucide-react';
import { useState } from 'react';
import { api } from '../../backend';
import { reloadBookmarks } from '../../app/actions';
import { errorToast } from '../../app/run';
import type { Bookmark } from '../../backend/types';
import { isCancelled } from '../../i18n/errors';
import { useT } from '../../i18n/translate';
import { appStore } from '../../app/appStore';
import { Field, TextField } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';
import { SubmitFooter, SwitchRow } from './parts';
import { bookmarkFields, bookmarkRecord, type BookmarkFields } from './payloads';

export function BookmarkDialog({ bookmark, draft, onClose }: { bookmark?: Bookmark; draft?: Partial<Bookmark>; onClose: () => void }) {
  const t = useT();
  const [f, setF] = useState<BookmarkFields>(() => bookmarkFields(bookmark ?? draft));
  const [busy, setBusy] = useState(false);
  // Focus lands on the first field still to be filled (a draft from quick
  // connect brings its address but no name), else on the first field.
  const [focusAddress] = useState(() => f.name.trim() !== '' && f.address.trim() === '');
  const set = (part: Partial<BookmarkFields>) => setF((cur) => ({ ...cur, ...part }));
  const submit = async () => {
    if (!f.address.trim() || busy) return;
    setBusy(true);
    try {
      await api().SaveBookmark(bookmarkRecord(f, bookmark, appStore.getState().bookmarks));
      await reloadBookmarks();
      onClose();
    } catch (e) {
      if (!isCancelled(e)) errorToast(e, 'toast.bookmarkSaveFailed');
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalFrame
      name="bookmark"
      size="md"
      tone="accent"
      icon={<BookmarkIcon size={16} />}
      title={t(bookmark ? 'bookmark.editTitle' : 'bookmark.addTitle')}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={<SubmitFooter submitLabel={t('common.save')} disabled={!f.address.trim()} busy={busy} onCancel={onClose} />}
    >
      <Field label={t('bookmark.name')} htmlFor="bm-name">
        <TextField id="bm-name" data-autofocus={focusAddress ? undefined : true} placeholder={t('bookmark.namePlaceholder')} value={f.name} onChange={(e) => set({ name: e.target.value })} />
      </Field>
      <Field label={t('home.address')} htmlFor="bm-address">
        <TextField id="bm-address" data-autofocus={focusAddress ? true : undefined} placeholder={t('home.addressPlaceholder')} value={f.address} onChange={(e) => set({ address: e.target.value })} />
      </Field>
      <div className="modal-grid2">
        <Field label={t('home.nickname')} htmlFor="bm-nick" hint={t('bookmark.nickHint')}>
          <TextField id="bm-nick" maxLength={32} value={f.nick} onChange={(e) => set({ nick: e.target.value })} />
        </Field>
        <Field label={t('home.serverPassword')} htmlFor="bm-password">
          <TextField id="bm-password" type="password" autoComplete="off" value={f.password} onChange={(e) => set({ password: e.target.value })} />
        </Field>
      </div>
      <SwitchRow id="bm-auto" label={t('bookmark.autoConnect')} hint={t('bookmark.autoConnectHint')} checked={f.autoConnect} onChange={(v) => set({ autoConnect: v })} />
    </ModalFrame>
  );
}
