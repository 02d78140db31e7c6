// Identity: avatar, nickname, the user id and the identity's export,
// regeneration and import.
import { useState } from 'react';
import { copyToClipboard } from '../../app/actions';
import { errorToast } from '../../app/run';
import { showToast } from '../../ui/toast';
import { api } from '../../backend';
import { isCancelled } from '../../i18n/errors';
import { translate, useT } from '../../i18n/translate';
import { appStore, useApp } from '../../app/appStore';
import { editSettings } from '../../app/settingsSync';
import { ui } from '../../app/uiStore';
import { Button } from '../../ui/controls';
import { AvatarEditor } from '../session/views';
import { Banner, Card, CommitField, Row } from '../../ui/rows';

async function reloadIdentity(): Promise<void> {
  try {
    appStore.setState({ identity: await api().Identity() });
  } catch {
    /* the old one stays shown */
  }
}

export function IdentityPage() {
  const t = useT();
  const nick = useApp((s) => s.settings.nick);
  const uid = useApp((s) => s.identity?.uid);
  const [secret, setSecret] = useState<string>();
  const [importText, setImportText] = useState('');
  const exportIt = () =>
    ui.confirm({
      title: t('identity.exportTitle'),
      body: t('identity.exportWarning'),
      confirmLabel: t('identity.reveal'),
      onConfirm: async () => {
        try {
          setSecret(String(await api().ExportIdentity()));
        } catch (e) {
          if (!isCancelled(e)) errorToast(e, 'toast.exportFailed');
        }
      },
    });
  const regenerate = () =>
    ui.confirm({
      title: t('identity.regenTitle'),
      body: t('identity.regenBody'),
      confirmLabel: t('identity.regenerate'),
      danger: true,
      onConfirm: async () => {
        try {
          await api().RegenerateIdentity();
          showToast('success', translate('toast.identityRegenerated'));
        } catch (e) {
          if (!isCancelled(e)) errorToast(e, 'toast.identityFailed');
        }
        setSecret(undefined);
        await reloadIdentity();
      },
    });
  const importIt = () =>
    ui.confirm({
      title: t('identity.importTitle'),
      body: t('identity.importBody'),
      confirmLabel: t('identity.import'),
      danger: true,
      onConfirm: async () => {
        try {
          await api().ImportIdentity(importText.trim());
        } catch (e) {
          if (!isCancelled(e)) errorToast(e, 'toast.importFailed');
          return;
        }
        setImportText('');
        setSecret(undefined);  // the secret shown belonged to the replaced identity
        showToast('success', translate('toast.identityImported'));
        await reloadIdentity();
      },
    });
  return (
    <>
      <Card title={t('avatar.title')} hint={t('avatar.description')}>
        <AvatarEditor />
      </Card>
      <Card title={t('identity.nickname')} hint={t('identity.nicknameHint')}>
        <CommitField label={t('identity.nickname')} value={nick} maxLength={32} placeholder={t('home.nickPlaceholder')} onCommit={(v) => editSettings((s) => void (s.nick = v))} />
      </Card>
      <Card title={t('identity.title')} hint={t('identity.description')}>
        <Row label={t('identity.uid')}>
          <code className="settings-mono">{uid || '–'}</code>
          <Button variant="ghost" aria-label={t('common.copy') + ': ' + t('copy.uid')} disabled={!uid} onClick={() => uid && void copyToClipboard(uid, 'copy.uid')}>
            {t('common.copy')}
          </Button>
        </Row>
        <div className="settings-buttons">
          <Button onClick={exportIt}>{t('identity.export')}</Button>
          <Button variant="danger" onClick={regenerate}>
            {t('identity.regenerate')}
          </Button>
        </div>
        {secret !== undefined ? (
          <Banner tone="warning" title={t('identity.secret')}>
            <textarea className="text-field settings-mono" readOnly rows={3} value={secret} aria-label={t('identity.secret')} />
            <div className="settings-buttons">
              <Button aria-label={t('common.copy') + ': ' + t('copy.identity')} onClick={() => void copyToClipboard(secret, 'copy.identity')}>
                {t('common.copy')}
              </Button>
              <Button variant="ghost" onClick={() => setSecret(undefined)}>
                {t('identity.hide')}
              </Button>
            </div>
          </Banner>
        ) : null}
      </Card>
      <Card title={t('identity.import')} hint={t('identity.importHint')}>
        <textarea className="text-field settings-mono" rows={3} spellCheck={false} placeholder={t('identity.importPlaceholder')} aria-label={t('identity.import')} value={importText} onChange={(e) => setImportText(e.target.value)} />
        <div className="settings-buttons">
          <Button variant="danger" disabled={!importText.trim()} onClick={importIt}>
            {t('identity.import')}
          </Button>
        </div>
      </Card>
    </>
  );
}
