// The server's bans with a filter; lifting one asks first.
import { ShieldCheck } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { api } from '../../backend';
import { runWithToast } from '../../app/run';
import { useT } from '../../i18n/translate';
import { formatDate } from '../../lib/format';
import { useApp } from '../../app/appStore';
import { useLocale } from '../../i18n/locale';
import { ui } from '../../app/uiStore';
import { Button, Spinner, TextField } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';
import { banMatches, banWho, type BanEntry } from './payloads';

const asList = (r: unknown): BanEntry[] => (Array.isArray(r) ? r : Array.isArray((r as { bans?: unknown })?.bans) ? (r as { bans: BanEntry[] }).bans : []);

export function BanListDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const lang = useLocale();
  const clock24 = useApp((s) => s.settings.ui.clock24h);
  const [bans, setBans] = useState<BanEntry[]>();
  const [filter, setFilter] = useState('');
  const load = useCallback(async () => {
    const r = await runWithToast(() => api().BanList(), { error: 'toast.bansFailed' });
    setBans(asList(r));
  }, []);
  useEffect(() => void load(), [load]);
  const unban = (b: BanEntry) =>
    ui.confirm({
      title: t('bans.unbanTitle'),
      body: t('bans.unbanBody', { who: banWho(b) }),
      confirmLabel: t('bans.unban'),
      scope: 'session',
      onConfirm: async () => {
        await runWithToast(() => api().Unban(b.id), { success: 'toast.unbanned' });
        await load();
      },
    });
  const shown = (bans ?? []).filter((b) => banMatches(b, filter));
  const date = (ts?: number) => (ts ? formatDate(ts, lang, clock24) : '–');
  return (
    <ModalFrame name="bans" size="xl" icon={<ShieldCheck size={16} />} title={t('bans.title')} description={t('bans.description')} onClose={onClose}>
      <TextField id="bans-filter" type="search" aria-label={t('bans.filter')} placeholder={t('bans.filter')} value={filter} onChange={(e) => setFilter(e.target.value)} />
      {!bans ? (
        <div className="row end muted" role="status">
          <Spinner />
        </div>
      ) : shown.length === 0 ? (
        <div className="empty-state pad12">
          <strong>{t('bans.empty')}</strong>
          <span>{t('bans.emptyHint')}</span>
        </div>
      ) : (
        <table className="bans-table">
          <thead>
            <tr>
              <th scope="col">{t('bans.who')}</th>
              <th scope="col">{t('mod.reason')}</th>
              <th scope="col">{t('bans.expires')}</th>
              <th scope="col">
                <span className="sr-only">{t('bans.unban')}</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {shown.map((b) => (
              <tr key={b.id}>
                <td>
                  <div dir="auto">{b.nick || '–'}</div>
                  <div className="bans-sub mono">{b.ip || (b.uid ? b.uid.slice(0, 16) + '…' : '')}</div>
                </td>
                <td>
                  <div dir="auto">{b.reason || '–'}</div>
                  <div className="bans-sub">{t('bans.byOn', { by: b.by || '?', date: date(b.created) })}</div>
                </td>
                <td>{b.expires ? date(b.expires) : t('ban.permanent')}</td>
                <td>
                  <Button size="sm" variant="outline" onClick={() => unban(b)}>
                    {t('bans.unban')}
                  </Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </ModalFrame>
  );
}
