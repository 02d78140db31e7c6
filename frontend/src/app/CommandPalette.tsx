// The command palette (Mod+K): actions, channels, users, settings pages,
// bookmarks and, with the mock back end, its demo events.
import { openPicker } from '../features/streams/ShareButton';
import { Command, defaultFilter } from 'cmdk';
import { Dialog } from 'radix-ui';
import { useEffect, useMemo, useRef, useState } from 'react';
import {
  connectBookmark, disconnectNow, enterChannel, openDirectMessage, stopAllScreenShares, toggleAway, toggleDeaf, toggleMute,
} from './actions';
import { noteFocus, restoreFocus, type FocusNote } from './focusMemory';
import { isMacPlatform } from './theme';
import { api } from '../backend';
import { translateIn, useT, type TextKey } from '../i18n/translate';
import { buildChannelTree, treeOrder } from '../lib/channelTree';
import { SETTINGS_PAGE_IDS } from '../features/settings/pageOrder';
import { shortcutText } from '../lib/format';
import { appStore, inSession, isConnected, useApp } from './appStore';
import { useLocale } from '../i18n/locale';
import { useStreams } from '../features/streams/streamStore';
import { ui, useUi } from './uiStore';
import { UserAvatar } from './UserAvatar';

const DEMOS = ['poke', 'mention', 'dm', 'notice', 'reconnect', 'kick', 'ban', 'cert', 'devices', 'audio', 'identity', 'screen'] as const;

interface PaletteItem {
  id: string;
  group: TextKey;
  label: string;
  keywords: string[];
  hint?: string;
  indent?: number;
  avatar?: { uid: string; nick: string };
  run: () => void;
}

/** The score of a query against an item's keywords. */
export function paletteScore(keywords: string, query: string): number {
  const fuzzy = defaultFilter(keywords, query);
  if (!fuzzy) return 0;
  const words = query.toLowerCase().split(' ').filter(Boolean);
  const hay = keywords.toLowerCase();
  return words.every((w) => hay.includes(w)) ? 0.5 + fuzzy / 2 : fuzzy / 2;
}

export function CommandPalette() {
  const t = useT();
  const lang = useLocale();
  const open = useUi((s) => s.paletteOpen);
  const state = useApp((s) => s.state);
  const bookmarks = useApp((s) => s.bookmarks);
  const kind = useApp((s) => s.kind);
  const supported = useStreams((s) => s.supported);
  const myShares = useStreams((s) => s.myShares.length);
  const [query, setQuery] = useState('');
  const note = useRef<FocusNote | undefined>(undefined);

  useEffect(() => {
    if (open) {
      note.current = noteFocus();
      setQuery('');
    } else if (note.current) {
      const n = note.current;
      note.current = undefined;
      requestAnimationFrame(() => restoreFocus(n));
    }
  }, [open]);

  const items = useMemo(() => {
    if (!open) return [];
    const both = (k: TextKey) => [translateIn(lang, k), translateIn('en', k)];
    const mac = isMacPlatform();
    const list: PaletteItem[] = [];
    const self = state.self;
    const connected = isConnected(state);
    if (inSession(state) && self) {
      const mutedish = self.muted || self.deaf;
      list.push({ id: 'a:mute', group: 'palette.actions', label: t(mutedish ? 'self.unmute' : 'self.mute'), keywords: [...both(mutedish ? 'self.unmute' : 'self.mute'), ...both('hotkeys.toggleMute'), 'mic'], hint: shortcutText(['Mod', 'Shift', 'M'], mac), run: toggleMute });
      list.push({ id: 'a:deaf', group: 'palette.actions', label: t(self.deaf ? 'self.undeafen' : 'self.deafen'), keywords: [...both(self.deaf ? 'self.undeafen' : 'self.deafen'), ...both('hotkeys.toggleDeafen')], hint: shortcutText(['Mod', 'Shift', 'D'], mac), run: toggleDeaf });
      list.push({ id: 'a:away', group: 'palette.actions', label: t(self.away ? 'self.back' : 'self.setAway'), keywords: [...both(self.away ? 'self.back' : 'self.setAway'), 'afk'], run: toggleAway });
      if (connected && supported) list.push({ id: 'a:share', group: 'palette.actions', label: t('screen.shareEllipsis'), keywords: [...both('screen.shareEllipsis'), ...both('screen.share'), 'stream', 'screen'], run: openPicker });
      if (myShares) list.push({ id: 'a:stopall', group: 'palette.actions', label: t('screen.stopAllShares'), keywords: [...both('screen.stopAllShares'), ...both('hotkeys.screenStop')], run: () => void stopAllScreenShares() });
      if (connected && (self.perms?.createTempChannel || self.perms?.manageChannels))
        list.push({ id: 'a:create', group: 'palette.actions', label: t('channel.create'), keywords: both('channel.create'), run: () => ui.openDialog({ kind: 'channelCreate', parent: 0 }) });
      list.push({ id: 'a:disconnect', group: 'palette.actions', label: t('server.disconnect'), keywords: [...both('server.disconnect'), 'leave', 'quit'], run: () => void disconnectNow() });
    }
    if (connected && self) {
      for (const n of treeOrder(buildChannelTree(state.channels, state.users))) {
        const c = n.channel;
        list.push({
          id: 'c:' + c.id,
          group: 'palette.channels',
          label: c.name,
          keywords: [c.name, c.topic ?? '', ...both('channel.join')],
          hint: c.id === self.channel ? t('palette.current') : undefined,
          indent: n.depth * 12,
          run: () => void enterChannel(c.id),
        });
      }
      for (const u of state.users) {
        if (u.sid === self.session) continue;
        list.push({ id: 'u:' + u.sid, group: 'palette.messageUser', label: u.nick, keywords: [u.nick, ...both('user.sendMessage')], avatar: { uid: u.uid, nick: u.nick }, run: () => void openDirectMessage(u.uid, u.nick) });
      }
    }
    for (const p of SETTINGS_PAGE_IDS) {
      const key = ('settings.' + p) as TextKey;
      const label = t('palette.openSettings', { page: t(key) });
      list.push({ id: 's:' + p, group: 'palette.settings', label, keywords: [label, ...both(key), ...both('settings.title')], run: () => ui.openSettings(p) });
    }
    for (const b of bookmarks) {
      const name = b.name || b.address;
      list.push({ id: 'b:' + b.id, group: 'palette.bookmarks', label: t('palette.connectTo', { name }), keywords: [t('palette.connectTo', { name }), b.name ?? '', b.address, ...both('home.connect')], hint: b.address, run: () => void connectBookmark(b) });
    }
    if (kind === 'mock') {
      for (const d of DEMOS) {
        const key = ('demo.' + d) as TextKey;
        list.push({ id: 'd:' + d, group: 'palette.demo', label: t(key), keywords: [...both(key), 'demo', 'mock'], run: () => api().demo?.(d) });
      }
    }
    return list;
  }, [open, state, bookmarks, kind, supported, myShares, lang, t]);

  const byId = useMemo(() => new Map(items.map((i) => [i.id, i])), [items]);
  const flat = query.trim() !== '';
  const groups: TextKey[] = ['palette.actions', 'palette.channels', 'palette.messageUser', 'palette.settings', 'palette.bookmarks', 'palette.demo'];
  const choose = (id: string) => {
    const it = byId.get(id);
    ui.setPalette(false);
    it?.run();
  };
  const render = (it: PaletteItem) => (
    <Command.Item key={it.id} value={it.id} keywords={it.keywords} onSelect={choose} className="palette-item">
      <span style={{ paddingLeft: it.indent ?? 0 }} className="row gap8">
        {it.avatar ? <UserAvatar uid={it.avatar.uid} nick={it.avatar.nick} size={16} /> : null}
        {it.label}
      </span>
      {it.hint ? <span className="palette-hint">{it.hint}</span> : null}
    </Command.Item>
  );

  return (
    <Dialog.Root open={open} onOpenChange={(o) => ui.setPalette(o)}>
      <Dialog.Portal>
        <Dialog.Overlay className="palette-overlay" />
        <Dialog.Content className="palette" aria-describedby={undefined}>
          <Dialog.Title className="sr-only">{t('palette.title')}</Dialog.Title>
          <Command
            loop
            label={t('palette.title')}
            filter={(value, search, keywords) => paletteScore((keywords ?? [byId.get(value)?.label ?? value]).join(' '), search)}
          >
            <Command.Input className="palette-input" value={query} onValueChange={setQuery} placeholder={t('palette.placeholder')} />
            <Command.List className="palette-list">
              <Command.Empty className="palette-empty">{t('palette.empty')}</Command.Empty>
              {flat
                ? items.map(render)
                : groups.map((g) => {
                    const its = items.filter((i) => i.group === g);
                    return its.length ? (
                      <Command.Group key={g} heading={t(g)} className="palette-group">
                        {its.map(render)}
                      </Command.Group>
                    ) : null;
                  })}
            </Command.List>
          </Command>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

void appStore;
