// An image over the whole window, scaled to fit it; a click beside it closes.
import { Download, X } from 'lucide-react';
import { Dialog, VisuallyHidden } from 'radix-ui';
import { useEffect, useState } from 'react';
import { saveAttachmentAs } from '../../app/actions';
import { useT } from '../../i18n/translate';
import { IconButton } from '../../ui/controls';
import { currentFocus, restoreDialogFocus } from '../../ui/dialogFocus';
import { lightboxFit } from './lightboxFit';
import '../../ui/dialogs.css';

// The room around the image: the tools above, the name below, a margin beside.
const ROOM_X = 80;
const ROOM_Y = 120;

function useWindowSize(): [number, number] {
  const [size, setSize] = useState<[number, number]>(() => [window.innerWidth, window.innerHeight]);
  useEffect(() => {
    const on = () => setSize([window.innerWidth, window.innerHeight]);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return size;
}

export function Lightbox({ src, name, fileId, size, onClose }: { src: string; name: string; fileId?: string; size?: number; onClose: () => void }) {
  const t = useT();
  const [before] = useState(currentFocus);
  const [natural, setNatural] = useState<[number, number]>();
  const [winW, winH] = useWindowSize();
  const fit = natural ? lightboxFit(natural[0], natural[1], winW - ROOM_X, winH - ROOM_Y) : undefined;
  return (
    <Dialog.Root open onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="lightbox-overlay" />
        <Dialog.Content
          className="lightbox"
          data-dialog="lightbox"
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            restoreDialogFocus(before);
          }}
          onClick={(e) => {
            if (e.target === e.currentTarget) onClose();
          }}
        >
          <VisuallyHidden.Root asChild>
            <Dialog.Title>{name}</Dialog.Title>
          </VisuallyHidden.Root>
          <VisuallyHidden.Root asChild>
            <Dialog.Description>{t('lightbox.description')}</Dialog.Description>
          </VisuallyHidden.Root>
          <div className="lightbox-tools">
            {fileId ? (
              <IconButton label={t('chat.download')} onClick={() => void saveAttachmentAs(fileId, name, size ?? 0)}>
                <Download size={16} />
              </IconButton>
            ) : null}
            <Dialog.Close asChild>
              <IconButton label={t('common.close')}>
                <X size={16} />
              </IconButton>
            </Dialog.Close>
          </div>
          <img
            src={src}
            alt={name}
            draggable={false}
            className={fit?.pixelated ? 'pixelated' : undefined}
            style={fit ? { width: fit.width, height: fit.height } : undefined}
            onLoad={(e) => setNatural([e.currentTarget.naturalWidth, e.currentTarget.naturalHeight])}
          />
          <div className="lightbox-name">{name}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
