#include "client/core/session/snapshot.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "client/core/config/records_json.h"

namespace voxharbor::core {

namespace {

// sortBy orders items by a key computed once per item (lower-casing a
// name on every comparison would cost three times the whole sort), then
// moves the items into that order in place: a second list of 10,000
// records would cost more in fresh memory than the sort itself.
// The copy puts the records in the last snapshot's order, which mostly
// still holds: inOrder(a, b), which compares two items as their keys
// compare without making them, checks that first.
template <class T, class KeyFn, class InOrderFn>
void sortBy(std::vector<T>& items, KeyFn keyOf, InOrderFn inOrder) {
  if (std::is_sorted(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return !inOrder(b, a); })) {
    return;
  }
  using Key = decltype(keyOf(items.front()));
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(keyOf(items[i]), i);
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

// compareLower compares a and b as base::ToLower(a) and ToLower(b)
// compare (<0, 0, >0); ASCII names, nearly all of them, are compared
// without making the lower-cased copies.
int compareLower(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if ((x | y) >= 0x80) return base::ToLower(a).compare(base::ToLower(b));
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
  }
  // A longer rest that is not ASCII can lower-case to another length.
  for (std::size_t i = n; i < a.size(); ++i) {
    if (static_cast<unsigned char>(a[i]) >= 0x80) return base::ToLower(a).compare(base::ToLower(b));
  }
  for (std::size_t i = n; i < b.size(); ++i) {
    if (static_cast<unsigned char>(b[i]) >= 0x80) return base::ToLower(a).compare(base::ToLower(b));
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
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

  sortBy(
      src.channels,
      [](const proto::Channel& c) {
        return std::make_tuple(c.Parent, c.Sort, base::ToLower(c.Name), c.ID);
      },
      [](const proto::Channel& a, const proto::Channel& b) {
        if (a.Parent != b.Parent) return a.Parent < b.Parent;
        if (a.Sort != b.Sort) return a.Sort < b.Sort;
        if (const int c = compareLower(a.Name, b.Name)) return c < 0;
        return a.ID <= b.ID;
      });
  st.Channels = std::move(src.channels);
  sortBy(
      src.users,
      [](const UserView& u) {
        return std::make_tuple(u.user.Channel, base::ToLower(u.user.Nick), u.user.Session);
      },
      [](const UserView& a, const UserView& b) {
        if (a.user.Channel != b.user.Channel) return a.user.Channel < b.user.Channel;
        if (const int c = compareLower(a.user.Nick, b.user.Nick)) return c < 0;
        return a.user.Session <= b.user.Session;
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

// sortPlaces sorts (key, index) pairs given in ascending index order as
// std::sort would. Keys of 32 bits (sessions, and channel ids as servers
// give them) are sorted by stable radix passes over the key with the
// index below it: a comparison sort of 10,000 places costs ten times as
// much, and it runs after every snapshot.
template <class Key>
void sortPlaces(std::vector<std::pair<Key, uint32_t>>& slots) {
  constexpr std::size_t kSmall = 256;
  Key most = 0;
  for (const auto& s : slots) most = std::max(most, s.first);
  if (slots.size() < kSmall || uint64_t(most) > UINT32_MAX) {
    std::sort(slots.begin(), slots.end());
    return;
  }
  std::vector<uint64_t> a(slots.size()), b(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    a[i] = uint64_t(slots[i].first) << 32 | slots[i].second;
  }
  constexpr int kBits = 11;
  constexpr uint64_t kMask = (uint64_t(1) << kBits) - 1;
  for (int shift = 32; shift < 64; shift += kBits) {
    std::array<uint32_t, kMask + 1> count{};
    for (const uint64_t v : a) ++count[(v >> shift) & kMask];
    // A digit all keys share leaves the order as it is.
    if (count[(a[0] >> shift) & kMask] == a.size()) continue;
    uint32_t at = 0;
    for (uint32_t& c : count) at += std::exchange(c, at);
    for (const uint64_t v : a) b[count[(v >> shift) & kMask]++] = v;
    a.swap(b);
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i] = {Key(a[i] >> 32), uint32_t(a[i])};
  }
}

// recordPlaces lists each record's key with its index, ascending by key.
template <class Key, class T, class KeyFn>
void recordPlaces(const std::vector<T>& items, std::vector<std::pair<Key, uint32_t>>& slots,
                  KeyFn keyOf) {
  slots.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) slots[i] = {keyOf(items[i]), uint32_t(i)};
  sortPlaces(slots);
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
