// A user's avatar: the stored picture given as `avatar`, or coloured initials
// when there is none or it fails to load, with the talking ring.
import { memo, useState } from 'react';
import { api, hasBackend } from '../backend';
import { avatarColour, initials } from '../lib/color';

const failed = new Set<string>();

export const Avatar = memo(function Avatar({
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
  const id = avatar;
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
