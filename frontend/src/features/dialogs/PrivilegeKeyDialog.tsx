// Using a privilege key, and (with the right to manage roles) creating one.
import { Copy, KeyRound } from 'lucide-react';
import { useState } from 'react';
import { api } from '../../backend';
import { copyToClipboard } from '../../app/actions';
import { errorToast } from '../../app/run';
import { showToast } from '../../ui/toast';
import { isCancelled } from '../../i18n/errors';
import { roleKey, translate, useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { Button, Field, IconButton, TextField } from '../../ui/controls';
import { Segmented } from '../../ui/rows';
import { ModalFrame } from '../../ui/ModalFrame';

export function PrivilegeKeyDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const manageRoles = useApp((s) => !!s.state.self?.perms?.manageRoles);
  const [key, setKey] = useState('');
  const [using, setUsing] = useState(false);
  const [role, setRole] = useState<'mod' | 'admin'>('mod');
  const [creating, setCreating] = useState(false);
  const [token, setToken] = useState<string>();
  const use = async () => {
    const k = key.trim();
    if (!k || using) return;
    setUsing(true);
    try {
      const granted = await api().UsePrivilegeKey(k);
      showToast('success', translate('privkey.granted', { role: translate(roleKey(String(granted ?? ''))) }));
      onClose();
    } catch (e) {
      if (!isCancelled(e)) errorToast(e, 'toast.privkeyFailed');
    } finally {
      setUsing(false);
    }
  };
  const create = async () => {
    setCreating(true);
    try {
      const r = (await api().CreatePrivilegeKey(role)) as { token?: string } | null;
      setToken(r?.token || undefined);
    } catch (e) {
      if (!isCancelled(e)) errorToast(e, 'toast.privkeyCreateFailed');
    } finally {
      setCreating(false);
    }
  };
  return (
    <ModalFrame
      name="privilege-key"
      size="md"
      tone="accent"
      icon={<KeyRound size={16} />}
      title={t('privkey.title')}
      description={t('privkey.description')}
      onClose={onClose}
      onSubmit={() => void use()}
      footer={
        <Button variant="ghost" onClick={onClose}>
          {t('common.close')}
        </Button>
      }
    >
      <Field label={t('privkey.key')} htmlFor="privkey-key">
        <div className="row gap8">
          <TextField
            id="privkey-key"
            className="mono"
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            placeholder={t('privkey.placeholder')}
            value={key}
            onChange={(e) => setKey(e.target.value)}
          />
          <Button type="submit" variant="primary" disabled={!key.trim()} busy={using}>
            {t('privkey.use')}
          </Button>
        </div>
      </Field>
      {manageRoles ? (
        <div className="modal-box">
          <strong>{t('privkey.createTitle')}</strong>
          <div className="row gap8 between wrap">
            <Segmented
              label={t('privkey.role')}
              segments={[
                { value: 'mod', label: t('role.mod') },
                { value: 'admin', label: t('role.admin') },
              ]}
              value={role}
              onChange={setRole}
            />
            <Button busy={creating} onClick={() => void create()}>
              {t('privkey.create')}
            </Button>
          </div>
          {token ? (
            <>
              <div className="token-line">
                <code className="mono selectable">{token}</code>
                <IconButton label={t('common.copy')} size="sm" onClick={() => void copyToClipboard(token, 'copy.privkey')}>
                  <Copy size={14} />
                </IconButton>
              </div>
              <p className="modal-note">{t('privkey.oneTime')}</p>
            </>
          ) : null}
        </div>
      ) : null}
    </ModalFrame>
  );
}
