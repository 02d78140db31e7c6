// The open dialogs of uiStore, later ones on top, one component per kind.
// Each dialog closes itself when its subject (channel, user, server)
// disappears.
import { Fragment, useEffect, type ReactElement } from 'react';
import { useApp } from '../../app/appStore';
import { ui, useUi, type Dialog } from '../../app/uiStore';
import type { Bookmark } from '../../backend/types';
import { BanDialog } from './BanDialog';
import { BanListDialog } from './BanListDialog';
import { BookmarkDialog } from './BookmarkDialog';
import { ChannelDialog } from './ChannelDialog';
import { ConfirmDialog } from './ConfirmDialog';
import { DeleteChannelDialog } from './DeleteChannelDialog';
import { JoinPasswordDialog } from './JoinPasswordDialog';
import { KickDialog } from './KickDialog';
import { Lightbox } from './Lightbox';
import { PokeDialog } from './PokeDialog';
import { PrivilegeKeyDialog } from './PrivilegeKeyDialog';
import { ProfileDialog } from './ProfileDialog';
import { ServerEditDialog } from './ServerEditDialog';
import { ServerInfoDialog } from './ServerInfoDialog';
import { UserInfoDialog } from './UserInfoDialog';
import { subjectGone } from './subjects';

/** One dialog component per kind. */
function render(d: Dialog, close: () => void): ReactElement | null {
  switch (d.kind) {
    case 'channelCreate':
      return <ChannelDialog mode="create" parent={d.parent} onClose={close} />;
    case 'channelEdit':
      return <ChannelDialog mode="edit" channelId={d.channelId} onClose={close} />;
    case 'channelDelete':
      return <DeleteChannelDialog channelId={d.channelId} onClose={close} />;
    case 'joinPassword':
      return <JoinPasswordDialog channelId={d.channelId} onClose={close} />;
    case 'poke':
      return <PokeDialog uid={d.uid} session={d.session} onClose={close} />;
    case 'userInfo':
      return <UserInfoDialog uid={d.uid} session={d.session} onClose={close} />;
    case 'kick':
      return <KickDialog uid={d.uid} session={d.session} fromServer={d.fromServer} onClose={close} />;
    case 'ban':
      return <BanDialog uid={d.uid} session={d.session} onClose={close} />;
    case 'privilegeKey':
      return <PrivilegeKeyDialog onClose={close} />;
    case 'bans':
      return <BanListDialog onClose={close} />;
    case 'serverEdit':
      return <ServerEditDialog onClose={close} />;
    case 'serverInfo':
      return <ServerInfoDialog onClose={close} />;
    case 'bookmark':
      return <BookmarkDialog bookmark={d.bookmark as Bookmark | undefined} draft={d.draft as Partial<Bookmark> | undefined} onClose={close} />;
    case 'nick':
      return <ProfileDialog onClose={close} />;
    case 'lightbox':
      return <Lightbox src={d.src} name={d.name} fileId={d.fileId} size={d.size} onClose={close} />;
    case 'confirm':
      return <ConfirmDialog spec={d} onClose={close} />;
    default:
      return null;
  }
}

export function DialogStack() {
  const dialogs = useUi((s) => s.dialogs);
  const state = useApp((s) => s.state);
  const channelsById = useApp((s) => s.channelsById);
  const gone = dialogs.filter((d) => subjectGone(d, state, channelsById));
  useEffect(() => {
    for (const d of gone) ui.closeDialog(d.id);
  });
  return (
    <>
      {dialogs.map((d) => {
        if (gone.includes(d)) return null;
        const close = () => ui.closeDialog(d.id);
        return <Fragment key={d.id}>{render(d, close)}</Fragment>;
      })}
    </>
  );
}


