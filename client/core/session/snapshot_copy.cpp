#include "client/core/session/snapshot_copy.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace voxharbor::core {

namespace {

using ListState = SnapshotSource::ListState;

// copyAll copies every record of a view's map (ascending by key) into to,
// each at the place slots gives it when the map holds exactly the keys of
// slots (the records of the last snapshot, which the list still holds;
// copy is then told that the place held the same record), otherwise in the
// map's order.
template <class Map, class Key, class T, class CopyFn>
void copyAll(const Map& from, const std::vector<std::pair<Key, uint32_t>>& slots,
             std::vector<T>& to, ListState& ls, CopyFn copy) {
  ls = ListState();
  if (slots.size() == from.size() && to.size() == from.size()) {
    auto slot = slots.begin();
    bool same = true;
    for (const auto& [key, v] : from) {
      if (slot->first != key) {
        same = false;
        break;
      }
      copy(v, to[slot->second], true);
      ++slot;
    }
    if (same) {
      ls.placesHold = true;
      return;
    }
  }
  to.resize(from.size());
  auto it = to.begin();
  for (const auto& [key, v] : from) copy(v, *it++, false);
}

// copyChanged brings a list that holds a view's records as the last
// snapshot had them (in its order, slots giving their places) up to date
// with the map, given every key whose record may have changed, come or
// gone since (in any order, with repeats): a changed record is copied at
// its place, a new one goes to the end, and the place of one that went is
// left for the build to close up (outside the lock).
template <class Map, class Key, class T, class CopyFn>
void copyChanged(const Map& from, std::vector<Key>& keys,
                 const std::vector<std::pair<Key, uint32_t>>& slots, std::vector<T>& to,
                 ListState& ls, CopyFn copy) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  ls.sorted = false;
  ls.inOrder = true;
  ls.changed.clear();
  ls.gone.clear();
  for (const Key k : keys) {
    const auto slot = std::lower_bound(slots.begin(), slots.end(), std::pair<Key, uint32_t>{k, 0});
    const bool listed = slot != slots.end() && slot->first == k;
    const auto it = from.find(k);
    if (it != from.end() && listed) {
      copy(it->second, to[slot->second], true);
      ls.changed.push_back(slot->second);
    } else if (it != from.end()) {
      ls.placesHold = false;
      ls.changed.push_back(uint32_t(to.size()));
      copy(it->second, to.emplace_back(), false);
    } else if (listed) {
      ls.placesHold = false;
      ls.gone.push_back(slot->second);
    }
  }
}

// incremental: whether a list holds the records of the view's log up to
// logged, in the last snapshot's order with their places.
template <class Key, class T>
bool incremental(const View& v, const SnapshotSource& src, std::size_t logged,
                 std::size_t logSize, const std::vector<std::pair<Key, uint32_t>>& slots,
                 const std::vector<T>& to, const ListState& ls) {
  return src.viewEpoch == v.changes.epoch && logged <= logSize && ls.sorted && ls.placesHold &&
         slots.size() == to.size();
}

}  // namespace

void CopyView(const View& v, const Settings& settings, uint64_t prefsRev, SnapshotSource& src) {
  const uint32_t lastSession = src.session;
  src.server = v.server;
  src.limits = v.limits;
  src.session = v.session;
  src.role = v.role;
  src.perms = v.perms;

  auto copyChannel = [](const proto::Channel& c, proto::Channel& to, bool) { to = c; };
  if (incremental(v, src, src.channelsLogged, v.changes.channels.size(), src.channelSlots,
                  src.channels, src.channelList)) {
    std::vector<uint64_t> keys(v.changes.channels.begin() + std::ptrdiff_t(src.channelsLogged),
                               v.changes.channels.end());
    copyChanged(v.channels, keys, src.channelSlots, src.channels, src.channelList, copyChannel);
  } else {
    copyAll(v.channels, src.channelSlots, src.channels, src.channelList, copyChannel);
  }

  // A user's preferences are looked up again only when they may have
  // changed: another user at the place, or a change of any preferences
  // since the last copy (10,000 look-ups by user id are most of a whole
  // copy).
  const bool prefsSame = src.prefsRev == prefsRev;
  src.prefsRev = prefsRev;
  auto lookUp = [&](UserView& to) {
    if (auto it = settings.Users.find(to.user.UID); it != settings.Users.end()) {
      to.Volume = it->second.Volume;
      to.LocalMuted = it->second.Muted;
      to.Note = it->second.Note;
    } else {
      to.Volume = 1;
      to.LocalMuted = false;
      to.Note.clear();
    }
  };
  auto copyUser = [&](const proto::User& u, UserView& to, bool place) {
    const bool keepPrefs = place && prefsSame && to.user.UID == u.UID;
    to.user = u;
    if (!keepPrefs) lookUp(to);
  };
  if (incremental(v, src, src.usersLogged, v.changes.users.size(), src.userSlots, src.users,
                  src.userList)) {
    std::vector<uint32_t> keys(v.changes.users.begin() + std::ptrdiff_t(src.usersLogged),
                               v.changes.users.end());
    // The own user's record is changed in place by the client, and the
    // last build showed the local own state on it: it is copied anew.
    if (v.session != 0) keys.push_back(v.session);
    if (lastSession != 0) keys.push_back(lastSession);
    if (!prefsSame) {
      for (UserView& u : src.users) lookUp(u);
    }
    copyChanged(v.users, keys, src.userSlots, src.users, src.userList, copyUser);
  } else {
    copyAll(v.users, src.userSlots, src.users, src.userList, copyUser);
  }

  src.viewEpoch = v.changes.epoch;
  src.channelsLogged = v.changes.channels.size();
  src.usersLogged = v.changes.users.size();
}

}  // namespace voxharbor::core
