// The editor of the user's own avatar.
import { useState } from 'react';
import { pickAvatarFile, removeAvatar, setAvatarFromFile } from '../../app/actions';
import { useT } from '../../i18n/translate';
import { isConnected, useApp } from '../../app/appStore';
import { UserAvatar } from '../../app/UserAvatar';
import { Button } from '../../ui/controls';

const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];

/** The own avatar with choose, remove and drop (uploads need a connection and a server that takes files). */
export function AvatarEditor({ compact }: { compact?: boolean }) {
  const t = useT();
  const self = useApp((s) => s.state.self);
  const connected = useApp((s) => isConnected(s.state));
  const uploads = useApp((s) => s.state.limits.maxUploadBytes > 0);
  const [busy, setBusy] = useState(false);
  if (!self) return null;
  const canUpload = connected && uploads;
  const run = async (op: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await op();
    } finally {
      setBusy(false);
    }
  };
  const onDrop = (e: React.DragEvent) => {
    if (!e.dataTransfer.types.includes('Files')) return;
    e.preventDefault();
    if (!canUpload || busy) return;
    const file = Array.from(e.dataTransfer.files).find((f) => IMAGE_TYPES.includes(f.type));
    if (file) void run(() => setAvatarFromFile(file));
  };
  const hint = !connected ? t('avatar.needsConnection') : !uploads ? t('avatar.uploadsDisabled') : compact ? undefined : t('avatar.dropHint');
  return (
    <div className="avatar-editor row gap8" onDragOver={(e) => e.dataTransfer.types.includes('Files') && e.preventDefault()} onDrop={onDrop}>
      <UserAvatar uid={self.uid} nick={self.nick} avatar={self.session ? self.avatar ?? '' : ''} size={compact ? 40 : 56} />
      <div className="grow">
        <div className="row gap8">
          <Button size="sm" busy={busy} disabled={!canUpload} onClick={() => void run(pickAvatarFile)}>
            {t(compact ? 'avatar.change' : 'avatar.choose')}
          </Button>
          {connected && self.avatar ? (
            <Button size="sm" variant="ghost" busy={busy} onClick={() => void run(removeAvatar)}>
              {t('avatar.remove')}
            </Button>
          ) : null}
        </div>
        {hint ? <div className="field-hint mt8">{hint}</div> : null}
      </div>
    </div>
  );
}
