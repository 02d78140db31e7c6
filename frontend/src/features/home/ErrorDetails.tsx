// A folded block with the raw text of an error.
import { ChevronRight } from 'lucide-react';
import { useState } from 'react';
import { useT } from '../../i18n/translate';

export function ErrorDetails({ text }: { text: string }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <div className="error-details">
      <button type="button" className="error-details-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <ChevronRight size={14} className={open ? 'rot90' : ''} aria-hidden /> {t('home.errorDetails')}
      </button>
      {open ? <pre className="error-details-text">{text}</pre> : null}
    </div>
  );
}
