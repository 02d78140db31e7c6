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

// reorder moves items into a new order in place, each item once: position
// i takes the item from fromOf(i). A second list of 10,000 records would
// cost more in fresh memory than the sort itself. Each cycle of the
// permutation is walked once, and a walked position is marked done
// (markDone(i)); positions that keep their item are not touched.
template <class T, class FromFn, class DoneFn>
void reorder(std::vector<T>& items, FromFn fromOf, DoneFn markDone) {
  constexpr std::size_t kDone = static_cast<std::size_t>(-1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (fromOf(i) == kDone || fromOf(i) == i) continue;
    T held = std::move(items[i]);
    std::size_t to = i;
    for (;;) {
      const std::size_t from = fromOf(to);
      markDone(to);
      if (from == i) {
        items[to] = std::move(held);
        break;
      }
      items[to] = std::move(items[from]);
      to = from;
    }
  }
}

// sortBy orders items by a key computed once per item (lower-casing a
// name on every comparison would cost three times the whole sort); whether
// it moved any.
// The copy puts the records in the last snapshot's order, which mostly
// still holds: inOrder(a, b), which compares two items as their keys
// compare without making them, checks that first.
template <class T, class KeyFn, class InOrderFn>
bool sortBy(std::vector<T>& items, KeyFn keyOf, InOrderFn inOrder) {
  if (std::is_sorted(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return !inOrder(b, a); })) {
    return false;
  }
  using Key = decltype(keyOf(items.front()));
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(keyOf(items[i]), i);
  std::sort(keys.begin(), keys.end());
  reorder(
      items, [&](std::size_t i) { return keys[i].second; },
      [&](std::size_t i) { keys[i].second = static_cast<std::size_t>(-1); });
  return true;
}

// placeChanged orders items of which all but those at the positions
// changed (ascending, no repeats) are in order among themselves, as a
// whole sort would: each changed item that stands out of order is found
// its place among the others by a binary search, and only the items
// between its old and new place move. Whether it moved any.
template <class T, class InOrderFn>
bool placeChanged(std::vector<T>& items, const std::vector<uint32_t>& changed,
                  InOrderFn inOrder) {
  const std::size_t n = items.size();
  // The list is in order when each changed item is in order with both of
  // its neighbours: every other pair of neighbours was in order already.
  const bool ordered = std::all_of(changed.begin(), changed.end(), [&](uint32_t p) {
    return (p == 0 || inOrder(items[p - 1], items[p])) &&
           (p + 1 == n || inOrder(items[p], items[p + 1]));
  });
  if (ordered) return false;
  auto less = [&](const T& a, const T& b) { return !inOrder(b, a); };
  // restAt: the position of the r-th item that is not a changed one.
  auto restAt = [&](std::size_t r) {
    std::size_t p = r;
    for (const uint32_t c : changed) {
      if (c > p) break;
      ++p;
    }
    return p;
  };
  const std::size_t rest = n - changed.size();
  std::vector<uint32_t> moved(changed);
  std::sort(moved.begin(), moved.end(),
            [&](uint32_t a, uint32_t b) { return less(items[a], items[b]); });
  // from[i]: the position whose item goes to position i.
  std::vector<std::size_t> from;
  from.reserve(n);
  std::size_t r = 0, at = 0, skip = 0;  // next other item: r-th, at position at
  auto nextRest = [&] {
    while (skip < changed.size() && changed[skip] == at) {
      ++skip;
      ++at;
    }
    from.push_back(at++);
    ++r;
  };
  for (const uint32_t m : moved) {
    std::size_t lo = r, hi = rest;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (less(items[restAt(mid)], items[m])) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    while (r < lo) nextRest();
    from.push_back(m);
  }
  while (r < rest) nextRest();
  reorder(
      items, [&](std::size_t i) { return from[i]; },
      [&](std::size_t i) { from[i] = static_cast<std::size_t>(-1); });
  return true;
}

// dropGone removes the records at the places the copy found gone, keeping
// the order of the others, and moves the changed places down with them.
template <class T>
void dropGone(std::vector<T>& items, SnapshotSource::ListState& ls) {
  std::vector<uint32_t>& gone = ls.gone;
  if (gone.empty()) return;
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  while (!gone.empty() && gone.back() >= items.size()) gone.pop_back();
  if (gone.empty()) return;
  std::size_t to = gone.front(), g = 0;
  for (std::size_t i = gone.front(); i < items.size(); ++i) {
    if (g < gone.size() && gone[g] == i) {
      ++g;
      continue;
    }
    items[to++] = std::move(items[i]);
  }
  items.resize(to);
  for (uint32_t& p : ls.changed) {
    p -= uint32_t(std::lower_bound(gone.begin(), gone.end(), p) - gone.begin());
  }
  gone.clear();
  ls.placesHold = false;
}

// placeRecords puts a list in its order, by the copy's word on which of
// its records may have left it when it has one, and notes whether the
// places of the records still hold.
template <class T, class KeyFn, class InOrderFn>
void placeRecords(std::vector<T>& items, SnapshotSource::ListState& ls, KeyFn keyOf,
                  InOrderFn inOrder) {
  const bool moved = ls.inOrder ? placeChanged(items, ls.changed, inOrder)
                                : sortBy(items, keyOf, inOrder);
  if (moved) ls.placesHold = false;
  ls.inOrder = false;
  ls.changed.clear();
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

State BuildState(SnapshotSource&& src) {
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

  auto own = [&](UserView& u) {
    if (src.session == 0 || u.user.Session != src.session) return;
    showOwn(src, u.user);
    if (src.connected) {
      me.Channel = u.user.Channel;
      me.ServerMuted = u.user.ServerMuted;
      me.AvatarID = u.user.AvatarID;
    }
  };
  // The copy names the own user among the changed ones when it names any.
  SnapshotSource::ListState& ul = src.userList;
  dropGone(src.users, ul);
  if (ul.inOrder) {
    std::sort(ul.changed.begin(), ul.changed.end());
    ul.changed.erase(std::unique(ul.changed.begin(), ul.changed.end()), ul.changed.end());
    while (!ul.changed.empty() && ul.changed.back() >= src.users.size()) ul.changed.pop_back();
    for (const uint32_t p : ul.changed) own(src.users[p]);
  } else {
    for (UserView& u : src.users) own(u);
  }
  if (src.connected) {
    me.Session = src.session;
    me.Role = src.role;
    me.Perms = src.perms;
    me.EchoTest = src.echo;
  }

  SnapshotSource::ListState& cl = src.channelList;
  dropGone(src.channels, cl);
  if (cl.inOrder) {
    std::sort(cl.changed.begin(), cl.changed.end());
    cl.changed.erase(std::unique(cl.changed.begin(), cl.changed.end()), cl.changed.end());
    while (!cl.changed.empty() && cl.changed.back() >= src.channels.size()) cl.changed.pop_back();
  }
  placeRecords(
      src.channels, cl,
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
  placeRecords(
      src.users, ul,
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
  src.dms.clear();
  st.Users = std::move(src.users);
  st.Unread = std::move(src.unread);
  st.Mentions = std::move(src.mentions);
  return st;
}

State BuildState(const SnapshotSource& src) {
  SnapshotSource copy = src;
  return BuildState(std::move(copy));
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
  // Places that still hold (no record came, went or moved since they were
  // listed) are kept: listing them again is most of the work here.
  if (!src.channelList.placesHold || src.channelSlots.size() != src.channels.size()) {
    recordPlaces(src.channels, src.channelSlots, [](const proto::Channel& c) { return c.ID; });
  }
  if (!src.userList.placesHold || src.userSlots.size() != src.users.size()) {
    recordPlaces(src.users, src.userSlots, [](const UserView& u) { return u.user.Session; });
  }
  for (SnapshotSource::ListState* ls : {&src.channelList, &src.userList}) {
    *ls = SnapshotSource::ListState();
    ls->sorted = true;
    ls->placesHold = true;
  }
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
