// The composer: text area with suggestions, reply and edit bars,
// attachments, the emoji picker, attach and send buttons, the typing line
// and the character counter.
import { FileText, Paperclip, Pencil, Reply, SendHorizontal, Smile, X } from 'lucide-react';
import { Popover } from 'radix-ui';
import { forwardRef, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../backend';
import { useT } from '../../i18n/translate';
import { formatBytes } from '../../lib/format';
import { appStore, useApp } from '../../app/appStore';
import { useTyping } from './useTyping';
import { emptyDraft, ui, useUi } from '../../app/uiStore';
import { Kbd, Spinner, Tip } from '../../ui/controls';
import { cancelEdit, charCount, draftOf, maxChatLen, noteTyping, pickAndUpload, startEdit, submitComposer, uploadFiles } from './chatActions';
import { chatPlainText, parseChatText } from './chatText';
import { findTrigger, insertAt, insertSuggestion, suggestionsFor, type Suggestion } from './composerTriggers';
import { EmojiPicker } from './EmojiPicker';

const COUNTER_FROM = 300;

function TypingLine({ chatKey }: { chatKey: string }) {
  const t = useT();
  const marks = useTyping(chatKey);
  if (!marks.length) return <div className="typing-line" aria-hidden />;
  const text =
    marks.length === 1
      ? t('chat.typing1', { a: marks[0].nick })
      : marks.length === 2
        ? t('chat.typing2', { a: marks[0].nick, b: marks[1].nick })
        : t('chat.typingMany');
  return (
    <div className="typing-line small muted">
      <span className="typing-dots" aria-hidden>
        <i />
        <i />
        <i />
      </span>
      <bdi>{text}</bdi>
    </div>
  );
}

export interface ComposerProps {
  chatKey: string;
  enabled: boolean;
  placeholder: string;
  hint?: string;
}

export const Composer = forwardRef<HTMLTextAreaElement, ComposerProps>(function Composer({ chatKey, enabled, placeholder, hint }, outerRef) {
  const t = useT();
  const draft = useUi((s) => s.composers[chatKey]) ?? emptyDraft();
  const maxUpload = useApp((s) => s.state.limits?.maxUploadBytes ?? 0);
  const maxLen = useApp((s) => s.state.limits?.maxChatLen || 4000);
  const users = useApp((s) => s.state.users);
  const messages = useApp((s) => s.chats[chatKey]?.messages);
  const selfUid = useApp((s) => s.state.self?.uid);
  const ref = useRef<HTMLTextAreaElement | null>(null);
  const [caret, setCaret] = useState(0);
  const [hidden, setHidden] = useState<string>();
  const [highlight, setHighlight] = useState(0);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const selection = useRef<[number, number]>([0, 0]);

  const setRef = (el: HTMLTextAreaElement | null) => {
    ref.current = el;
    if (typeof outerRef === 'function') outerRef(el);
    else if (outerRef) outerRef.current = el;
  };

  const text = draft.text;
  const replyMsg = draft.replyTo ? messages?.find((m) => m.id === draft.replyTo) : undefined;
  const remaining = maxLen - charCount(text);
  const canSend = enabled && remaining >= 0 && (text.trim() !== '' || draft.attachments.length > 0) && draft.uploading === 0;

  const trigger = enabled && hidden !== text ? findTrigger(text, caret) : undefined;
  const suggestions: Suggestion[] = useMemo(() => (trigger ? suggestionsFor(trigger, users) : []), [trigger?.kind, trigger?.query, users]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => setHighlight(0), [trigger?.kind, trigger?.query]);

  // Grow with the content up to 40 % of the window.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = Math.min(el.scrollHeight, window.innerHeight * 0.4) + 'px';
  }, [text]);

  // Focus when the chat, the edited or the replied message changes (while
  // enabled). Becoming enabled again, as after a reconnect, takes no focus:
  // the user may be typing elsewhere, in the settings for example. On its
  // first showing it takes the focus only when nothing has it: the chat comes
  // a frame after the sidebar (later on a busy machine), and a user who has
  // meanwhile moved into the channel tree keeps their place there.
  const enabledNow = useRef(enabled);
  enabledNow.current = enabled;
  const shownBefore = useRef(false);
  useEffect(() => {
    const first = !shownBefore.current;
    shownBefore.current = true;
    if (!enabledNow.current) return;
    const active = document.activeElement;
    if (first && active && active !== document.body) return;
    ref.current?.focus();
  }, [chatKey, draft.editing, draft.replyTo]);

  // An inserted suggestion or emoji places the caret after itself as soon
  // as the new text is in the field, before the next key press can land:
  // a caret placed a frame later moved a fast typist's next letters back
  // in front of what they had just typed.
  const pendingCaret = useRef<{ text: string; at: number } | undefined>(undefined);
  useLayoutEffect(() => {
    const p = pendingCaret.current;
    const el = ref.current;
    if (!p || !el) return;
    pendingCaret.current = undefined;
    if (el.value !== p.text) return; // typed over meanwhile
    el.focus();
    el.setSelectionRange(p.at, p.at);
    setCaret(p.at);
    selection.current = [p.at, p.at];
  });

  const setText = (next: string, caretAt?: number) => {
    if (caretAt !== undefined) pendingCaret.current = { text: next, at: caretAt };
    ui.setDraft(chatKey, { text: next });
    if (next.trim() && !draftOf(chatKey).editing) noteTyping(chatKey);
  };

  const pick = (s: Suggestion) => {
    if (!trigger) return;
    const r = insertSuggestion(text, trigger, s);
    setText(r.text, r.caret);
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (suggestions.length) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const n = suggestions.length;
        setHighlight((h) => (h + (e.key === 'ArrowDown' ? 1 : -1) + n) % n);
        return;
      }
      if ((e.key === 'Enter' && !e.shiftKey) || e.key === 'Tab') {
        e.preventDefault();
        pick(suggestions[Math.min(highlight, suggestions.length - 1)]);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        setHidden(text);
        return;
      }
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      void submitComposer(chatKey, enabled);
      return;
    }
    if (e.key === 'Escape' && (draft.editing || draft.replyTo)) {
      e.preventDefault();
      e.stopPropagation();
      if (draft.editing) cancelEdit(chatKey);
      else ui.setDraft(chatKey, { replyTo: undefined });
      return;
    }
    if (e.key === 'ArrowUp' && text === '' && !draft.editing) {
      const own = [...(appStore.getState().chats[chatKey]?.messages ?? [])].reverse().find((m) => m.fromUid === selfUid && !m.deleted && m.text);
      if (own) {
        e.preventDefault();
        ui.setDraft(chatKey, { stash: '' });
        startEdit(chatKey, own);
      }
    }
  };

  const noteCaret = () => {
    const el = ref.current;
    if (!el) return;
    setCaret(el.selectionEnd ?? 0);
    selection.current = [el.selectionStart ?? 0, el.selectionEnd ?? 0];
  };

  const onPaste = (e: React.ClipboardEvent) => {
    const files = [...e.clipboardData.files].filter((f) => f.size > 0);
    if (!files.length) return;
    e.preventDefault();
    void uploadFiles(chatKey, files);
  };

  const insertEmoji = (emoji: string) => {
    const [from, to] = selection.current;
    const r = insertAt(text, from, to, emoji);
    setEmojiOpen(false);
    setText(r.text, r.caret);
  };

  const replyText = replyMsg ? (replyMsg.text ? chatPlainText(parseChatText(replyMsg.text)) : t('chat.attachment')) : '';

  return (
    <div className="composer-wrap">
      <div className={`composer${draft.editing ? ' editing' : ''}${enabled ? '' : ' disabled'}`}>
        {draft.editing ? (
          <div className="composer-bar small">
            <Pencil size={13} aria-hidden />
            <strong>{t('chat.editing')}</strong>
            <span className="muted grow ellipsis">{t('chat.editHint')}</span>
            <button type="button" className="icon-btn icon-btn-xs" aria-label={t('common.cancel')} onClick={() => cancelEdit(chatKey)}>
              <X size={13} aria-hidden />
            </button>
          </div>
        ) : draft.replyTo ? (
          <div className="composer-bar small">
            <Reply size={13} aria-hidden />
            <span className="muted">{t('chat.replyingTo')}</span>
            <bdi className="reply-nick">{replyMsg?.fromNick ?? '\u2026'}</bdi>
            <bdi className="muted grow ellipsis">{replyText}</bdi>
            <button type="button" className="icon-btn icon-btn-xs" aria-label={t('common.cancel')} onClick={() => ui.setDraft(chatKey, { replyTo: undefined })}>
              <X size={13} aria-hidden />
            </button>
          </div>
        ) : null}
        {draft.attachments.length || draft.uploading ? (
          <div className="composer-atts">
            {draft.attachments.map((a) => (
              <div key={a.id} className="att-chip small">
                {(a.mime ?? '').startsWith('image/') ? <img src={api().fileURL(a.id, false)} alt="" /> : <FileText size={16} aria-hidden />}
                <bdi className="ellipsis">{a.name || a.id}</bdi>
                <span className="muted">{formatBytes(a.size ?? 0)}</span>
                <button
                  type="button"
                  className="icon-btn icon-btn-xs"
                  aria-label={t('chat.removeAttachment')}
                  onClick={() => ui.setDraft(chatKey, (d) => ({ ...d, attachments: d.attachments.filter((x) => x.id !== a.id) }))}
                >
                  <X size={12} aria-hidden />
                </button>
              </div>
            ))}
            {draft.uploading ? (
              <div className="att-chip small">
                <Spinner size={14} /> {t('chat.uploading', { count: draft.uploading })}
              </div>
            ) : null}
          </div>
        ) : null}
        {suggestions.length ? (
          <div className="suggestions" role="listbox" aria-label={t('chat.suggestions')}>
            <div className="suggest-head small muted">{trigger!.kind === '@' ? t('chat.members') : t('chat.emojiMatching', { q: trigger!.query })}</div>
            {suggestions.map((s, i) => (
              <div
                key={s.kind === 'user' ? s.uid : s.emoji}
                role="option"
                aria-selected={i === highlight}
                className={`suggestion${i === highlight ? ' on' : ''}`}
                onMouseDown={(e) => {
                  e.preventDefault();
                  pick(s);
                }}
                onMouseEnter={() => setHighlight(i)}
              >
                {s.kind === 'user' ? (
                  <bdi>@{s.nick}</bdi>
                ) : (
                  <>
                    <span className="md-emoji">{s.emoji}</span> <span className="muted">:{s.name}:</span>
                  </>
                )}
              </div>
            ))}
          </div>
        ) : null}
        <div className="composer-row">
          {maxUpload > 0 ? (
            <Tip label={t('chat.attach')}>
              <button type="button" className="icon-btn icon-btn-md" aria-label={t('chat.attach')} disabled={!enabled || !!draft.editing} onClick={() => void pickAndUpload(chatKey)}>
                <Paperclip size={18} aria-hidden />
              </button>
            </Tip>
          ) : null}
          <textarea
            ref={setRef}
            className="composer-input"
            rows={1}
            value={text}
            disabled={!enabled}
            placeholder={placeholder}
            aria-label={placeholder}
            aria-autocomplete="list"
            onChange={(e) => {
              setHidden(undefined);
              setText(e.target.value);
              setCaret(e.target.selectionEnd ?? e.target.value.length);
              selection.current = [e.target.selectionStart ?? 0, e.target.selectionEnd ?? 0];
            }}
            onSelect={noteCaret}
            onKeyUp={noteCaret}
            onClick={noteCaret}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
          />
          <Popover.Root open={emojiOpen} onOpenChange={(o) => (noteCaret(), setEmojiOpen(o))}>
            <Tip label={t('chat.emoji')}>
              <Popover.Trigger asChild>
                <button type="button" className="icon-btn icon-btn-md" aria-label={t('chat.emoji')} disabled={!enabled}>
                  <Smile size={18} aria-hidden />
                </button>
              </Popover.Trigger>
            </Tip>
            <Popover.Portal>
              <Popover.Content className="popover" side="top" align="end" sideOffset={8} onCloseAutoFocus={(e) => e.preventDefault()}>
                <EmojiPicker onPick={insertEmoji} />
              </Popover.Content>
            </Popover.Portal>
          </Popover.Root>
          <Tip label={draft.editing ? t('chat.saveEdit') : t('chat.send')} hint={<Kbd>Enter</Kbd>}>
            <button
              type="button"
              className={`icon-btn icon-btn-md send-btn${canSend ? ' ready' : ''}`}
              aria-label={draft.editing ? t('chat.saveEdit') : t('chat.send')}
              disabled={!enabled}
              onClick={() => void submitComposer(chatKey, enabled)}
            >
              <SendHorizontal size={18} aria-hidden />
            </button>
          </Tip>
        </div>
      </div>
      <div className="composer-foot">
        <TypingLine chatKey={chatKey} />
        {hint ? <span className="small muted grow">{hint}</span> : null}
        {remaining < COUNTER_FROM ? <span className={`char-count small${remaining < 0 ? ' over' : ''}`}>{remaining}</span> : null}
      </div>
    </div>
  );
});

export { maxChatLen };
