// Deleting a channel, with how many subchannels and people it affects.
import { Trash2 } from 'lucide-react';
import { api } from '../../backend';
import { runWithToast } from '../../app/run';
import type { Channel, UserView } from '../../backend/types';
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { Button } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';

/** The channel's descendants over all depths, and the users in it or them. */
export function deletionReach(channels: readonly Channel[], users: readonly UserView[], id: number): { subs: number; users: number } {
  const inside = new Set([id]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const c of channels) {
      if (!inside.has(c.id) && c.parent !== undefined && inside.has(c.parent)) {
        inside.add(c.id);
        grew = true;
      }
    }
  }
  return { subs: inside.size - 1, users: users.filter((u) => inside.has(u.ch)).length };
}

export function DeleteChannelDialog({ channelId, onClose }: { channelId: number; onClose: () => void }) {
  const t = useT();
  const channel = useApp((s) => s.channelsById.get(channelId));
  const channels = useApp((s) => s.state.channels);
  const users = useApp((s) => s.state.users);
  if (!channel) return null;
  const reach = deletionReach(channels, users, channelId);
  const body = [t('channel.deleteBody')];
  if (reach.subs > 0) body.push(t('channel.deleteSubs', { count: reach.subs }));
  if (reach.users > 0) body.push(t('channel.deleteUsers', { count: reach.users }));
  const remove = () => {
    onClose();
    void runWithToast(() => api().DeleteChannel(channelId), { error: 'toast.channelDeleteFailed' });
  };
  return (
    <ModalFrame
      name="channel-delete"
      size="sm"
      tone="danger"
      icon={<Trash2 size={16} />}
      title={t('channel.deleteTitle', { name: channel.name })}
      description={body.join(' ')}
      onClose={onClose}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button variant="danger" onClick={remove}>
            {t('common.delete')}
          </Button>
        </>
      }
    />
  );
}
