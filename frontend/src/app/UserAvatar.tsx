// A user's avatar whose picture, when the caller has none to pass, is looked up
// by uid in the session's known avatars.
import { memo, type ComponentProps } from 'react';
import { Avatar } from '../ui/Avatar';
import { useApp } from './appStore';

export const UserAvatar = memo(function UserAvatar(p: ComponentProps<typeof Avatar>) {
  const fromMap = useApp((s) => (p.avatar === undefined && p.uid ? s.avatarsByUid.get(p.uid) : undefined));
  return <Avatar {...p} avatar={p.avatar ?? fromMap} />;
});
