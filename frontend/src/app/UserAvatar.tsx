// A user's avatar: the stored picture (given as `avatar`, or else looked up by
// uid in the session's known avatars), or coloured initials when there is none
// or it fails to load, with the talking ring.
import { memo, useState } from 'react';
import { api, hasBackend } from '../backend';
import { avatarColour, initials } from '../lib/color';
import { useApp } from './appStore';

const failed = new Set<string>();

export const UserAvatar = memo(function UserAvatar({
  uid,
  nick,
  avatar,
  size,
  talk,
  dimmed,
}: {
  uid?: string;
  nick: string;
  avatar?: string;
  size: number;
  talk?: 0 | 1 | 2;
  dimmed?: boolean;
}) {
  const fromMap = useApp((s) => (avatar === undefined && uid ? s.avatarsByUid.get(uid) : undefined));
  const id = avatar ?? fromMap;
  const [, redraw] = useState(0);
  const showImage = !!id && !failed.has(id) && hasBackend();
  const ring = talk === 1 ? 'talk-ring' : talk === 2 ? 'whisper-ring' : '';
  const style = { width: size, height: size, fontSize: Math.max(8, size * 0.4), background: showImage ? undefined : avatarColour(uid || nick) };
  return (
    <span className={`avatar ${ring} ${dimmed ? 'dimmed' : ''}`} style={style} aria-hidden>
      {showImage ? (
        <img
          src={api().fileURL(id!, true)}
          alt=""
          onError={() => {
            failed.add(id!);
            redraw((n) => n + 1);
          }}
        />
      ) : (
        initials(nick)
      )}
    </span>
  );
});
