#include "client/core/session/snapshot.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "base/text.h"
#include "client/core/config/records_json.h"

namespace voxharbor::core {

namespace {

// sortBy orders items by a key computed once per item (lower-casing a
// name on every comparison would cost three times the whole sort), then
// moves the items into that order in place: a second list of 10,000
// records would cost more in fresh memory than the sort itself.
template <class T, class KeyFn>
void sortBy(std::vector<T>& items, KeyFn keyOf) {
  using Key = decltype(keyOf(items.front()));
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(keyOf(items[i]), i);
  // The copy puts the records in the last snapshot's order, which mostly
  // still holds.
  if (std::is_sorted(keys.begin(), keys.end())) return;
  std::sort(keys.begin(), keys.end());
  // Position i takes the item from keys[i].second: each cycle of that
  // permutation is walked once, and a walked entry is marked done.
  constexpr std::size_t kDone = static_cast<std::size_t>(-1);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].second == kDone || keys[i].second == i) continue;
    T held = std::move(items[i]);
    std::size_t to = i;
    for (;;) {
      const std::size_t from = keys[to].second;
      keys[to].second = kDone;
      if (from == i) {
        items[to] = std::move(held);
        break;
      }
      items[to] = std::move(items[from]);
      to = from;
    }
  }
}

// showOwn puts the local own state on a record of the own user: the
// snapshot's own entry and the own user in the list, which the user sees
// changed before the server confirms it.
template <class T>
void showOwn(const SnapshotSource& src, T& to) {
  to.Nick = src.nick;
  to.Muted = src.muted;
  to.Deaf = src.deaf;
  to.Away = src.away;
  to.AwayMessage = src.awayMsg;
  to.Status = src.status;
}

}  // namespace

State BuildState(SnapshotSource src) {
  State st;
  st.Rev = src.rev;
  st.Conn = std::move(src.conn);
  st.Server = std::move(src.server);
  st.Limits = std::move(src.limits);
  st.Audio = std::move(src.audio);
  st.ScreenSupported = src.screenSupported;
  st.Screens = std::move(src.screens);
  st.MyShares = std::move(src.myShares);

  SelfView& me = st.Self;
  me.UID = src.uid;
  showOwn(src, me);
  me.TransmitMode = src.transmitMode;
  me.MicTest = src.micTest;

  for (UserView& u : src.users) {
    if (src.session == 0 || u.user.Session != src.session) continue;
    showOwn(src, u.user);
    if (src.connected) {
      me.Channel = u.user.Channel;
      me.ServerMuted = u.user.ServerMuted;
      me.AvatarID = u.user.AvatarID;
    }
  }
  if (src.connected) {
    me.Session = src.session;
    me.Role = src.role;
    me.Perms = src.perms;
    me.EchoTest = src.echo;
  }

  sortBy(src.channels, [](const proto::Channel& c) {
    return std::make_tuple(c.Parent, c.Sort, base::ToLower(c.Name), c.ID);
  });
  st.Channels = std::move(src.channels);
  sortBy(src.users, [](const UserView& u) {
    return std::make_tuple(u.user.Channel, base::ToLower(u.user.Nick), u.user.Session);
  });

  // Presence of the open conversations: the first present user of each uid.
  std::unordered_map<std::string, const std::string*> present;
  if (!src.dms.empty()) {
    for (const UserView& u : src.users) present.emplace(u.user.UID, &u.user.Nick);
  }
  st.OpenDMs.reserve(src.dms.size());
  for (SavedDM& d : src.dms) {
    DMView v{std::move(d.Uid), std::move(d.Nick), false};
    if (auto it = present.find(v.UID); it != present.end()) {
      v.Online = true;
      v.Nick = *it->second;
    }
    st.OpenDMs.push_back(std::move(v));
  }
  st.Users = std::move(src.users);
  st.Unread = std::move(src.unread);
  st.Mentions = std::move(src.mentions);
  return st;
}

namespace {

// recordPlaces lists each record's key with its index, ascending by key.
template <class Key, class T, class KeyFn>
void recordPlaces(const std::vector<T>& items, std::vector<std::pair<Key, uint32_t>>& slots,
                  KeyFn keyOf) {
  slots.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) slots[i] = {keyOf(items[i]), uint32_t(i)};
  std::sort(slots.begin(), slots.end());
}

}  // namespace

void TakeBack(State& st, SnapshotSource& src) {
  src.channels = std::move(st.Channels);
  src.users = std::move(st.Users);
  recordPlaces(src.channels, src.channelSlots, [](const proto::Channel& c) { return c.ID; });
  recordPlaces(src.users, src.userSlots, [](const UserView& u) { return u.user.Session; });
}

void ToJSON(base::json::Writer& out, const SelfView& v) {
  base::json::ObjectWriter w(out);
  w.Field("session", v.Session)
      .Field("uid", v.UID)
      .Field("nick", v.Nick)
      .Field("role", v.Role)
      .Field("perms", v.Perms)
      .Field("channel", v.Channel)
      .Field("muted", v.Muted)
      .Field("deaf", v.Deaf)
      .Field("away", v.Away)
      .FieldOmitEmpty("awayMsg", v.AwayMessage)
      .FieldOmitEmpty("status", v.Status)
      .Field("serverMuted", v.ServerMuted)
      .Field("transmitMode", v.TransmitMode)
      .Field("echoTest", v.EchoTest)
      .Field("micTest", v.MicTest)
      .FieldOmitEmpty("avatar", v.AvatarID);
}

void ToJSON(base::json::Writer& out, const UserView& v) {
  // The user's own members at the top level, in the wire record's order
  // and with its omissions, then the own preferences.
  const proto::User& u = v.user;
  base::json::ObjectWriter w(out);
  w.Field("sid", u.Session)
      .Field("uid", u.UID)
      .Field("nick", u.Nick)
      .Field("ch", u.Channel)
      .Field("role", u.Role)
      .Field("muted", u.Muted)
      .Field("deaf", u.Deaf)
      .Field("serverMuted", u.ServerMuted)
      .Field("away", u.Away)
      .FieldOmitEmpty("awayMsg", u.AwayMessage)
      .FieldOmitEmpty("status", u.Status)
      .FieldOmitEmpty("client", u.Client)
      .FieldOmitEmpty("platform", u.Platform)
      .Field("connectedAt", u.ConnectedAt)
      .FieldOmitEmpty("avatar", u.AvatarID)
      .Field("volume", v.Volume)
      .Field("localMuted", v.LocalMuted)
      .FieldOmitEmpty("note", v.Note);
}

void ToJSON(base::json::Writer& out, const DMView& v) {
  base::json::ObjectWriter w(out);
  w.Field("uid", v.UID).Field("nick", v.Nick).Field("online", v.Online);
}

void WriteState(base::json::Writer& out, const State& v, const ChannelJSON& channel,
                const UserJSON& user) {
  base::json::ObjectWriter w(out);
  w.Field("rev", v.Rev).Field("conn", v.Conn);
  if (v.Server) w.Field("server", *v.Server);
  w.Field("limits", v.Limits).Field("self", v.Self);
  out.Key("channels");
  out.BeginArray();
  for (const proto::Channel& c : v.Channels) channel(out, c);
  out.EndArray();
  out.Key("users");
  out.BeginArray();
  for (const UserView& u : v.Users) user(out, u);
  out.EndArray();
  w.Field("unread", v.Unread).Field("mentions", v.Mentions).Field("openDms", v.OpenDMs);
  if (v.Audio != AudioStatus{}) w.Field("audio", v.Audio);
  w.FieldOmitEmpty("screens", v.Screens)
      .FieldOmitEmpty("myShares", v.MyShares)
      .FieldOmitEmpty("screenSupported", v.ScreenSupported);
}

void ToJSON(base::json::Writer& out, const State& v) {
  WriteState(
      out, v, [](base::json::Writer& o, const proto::Channel& c) { ToJSON(o, c); },
      [](base::json::Writer& o, const UserView& u) { ToJSON(o, u); });
}

}  // namespace voxharbor::core
