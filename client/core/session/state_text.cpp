#include "client/core/session/state_text.h"

#include <bit>
#include <cstring>
#include <string>

namespace voxharbor::core {

namespace {

// The comparisons below name every member; a member added to a record
// changes its size and stops the build here until it is compared too.
#if defined(__GLIBCXX__) && __SIZEOF_POINTER__ == 8
static_assert(sizeof(proto::User) == 288, "compare the new member of proto::User in sameUser");
static_assert(sizeof(proto::Channel) == 184,
              "compare the new member of proto::Channel in SameRecord");
static_assert(sizeof(UserView) == 288 + 8 + 32, "compare the new member of UserView");
#endif

// sameText: equal strings, with no call for the empty ones (most of the
// members a record may leave out are empty). Inlined: it runs for a dozen
// members of each of 20,000 records.
[[gnu::always_inline]] inline bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool sameUser(const proto::User& a, const proto::User& b) {
  return a.Session == b.Session && a.Channel == b.Channel && a.ConnectedAt == b.ConnectedAt &&
         a.Muted == b.Muted && a.Deaf == b.Deaf && a.ServerMuted == b.ServerMuted &&
         a.Away == b.Away && sameText(a.UID, b.UID) && sameText(a.Nick, b.Nick) &&
         sameText(a.Role, b.Role) && sameText(a.AwayMessage, b.AwayMessage) &&
         sameText(a.Status, b.Status) && sameText(a.Client, b.Client) &&
         sameText(a.Platform, b.Platform) && sameText(a.AvatarID, b.AvatarID);
}

}  // namespace

bool SameRecord(const UserView& a, const UserView& b) {
  // The volume as the bits it is written from: a NaN is never written
  // (the Write fails), and 0 and -0 are written differently.
  return std::bit_cast<uint32_t>(a.Volume) == std::bit_cast<uint32_t>(b.Volume) &&
         a.LocalMuted == b.LocalMuted && sameText(a.Note, b.Note) && sameUser(a.user, b.user);
}

bool SameRecord(const proto::Channel& a, const proto::Channel& b) {
  return a.ID == b.ID && a.Parent == b.Parent && a.Sort == b.Sort &&
         a.HasPassword == b.HasPassword && a.MaxUsers == b.MaxUsers &&
         a.Permanent == b.Permanent && a.Default == b.Default && a.NoVoice == b.NoVoice &&
         a.Codec.Bitrate == b.Codec.Bitrate && a.Codec.Music == b.Codec.Music &&
         sameText(a.Name, b.Name) && sameText(a.Topic, b.Topic) &&
         sameText(a.Description, b.Description) && sameText(a.Owner, b.Owner);
}

template <class Record, class Key>
void StateText::KeptList<Record, Key>::Clear() {
  entries.clear();
  places.clear();
  nextPlaces.clear();
  byKey.clear();
  unused.clear();
  live = 0;
  met = 0;
}

template <class Record, class Key>
uint32_t StateText::KeptList<Record, Key>::Take(std::size_t i, Key key, uint64_t pass,
                                                bool& fresh) {
  uint32_t e = 0;
  fresh = false;
  if (i < places.size() && entries[places[i]].pass != 0 && entries[places[i]].key == key) {
    e = places[i];
  } else if (auto it = byKey.find(key); it != byKey.end()) {
    e = it->second;
  } else {
    if (!unused.empty()) {
      e = unused.back();
      unused.pop_back();
    } else {
      e = uint32_t(entries.size());
      entries.emplace_back();
    }
    entries[e].key = key;
    byKey.emplace(key, e);
    ++live;
    fresh = true;
  }
  if (entries[e].pass != pass) {
    entries[e].pass = pass;
    ++met;
  }
  nextPlaces.push_back(e);
  return e;
}

template <class Record, class Key>
void StateText::KeptList<Record, Key>::Drop(uint64_t pass) {
  if (met != live) {
    for (uint32_t e = 0; e < entries.size(); ++e) {
      Entry& en = entries[e];
      if (en.pass == 0 || en.pass == pass) continue;
      byKey.erase(en.key);
      en.pass = 0;
      en.text = std::string();
      unused.push_back(e);
      --live;
    }
  }
  places.swap(nextPlaces);
  nextPlaces.clear();
  met = 0;
}

// A kept text is only valid for the value it was written from; a Write
// that failed leaves nothing behind (Write clears every list then).
template <class Record, class Key, class WriteFn>
void StateText::writeKept(base::json::Writer& out, KeptList<Record, Key>& kept,
                          std::size_t place, Key key, const Record& r, WriteFn write) {
  bool fresh = false;
  auto& k = kept.entries[kept.Take(place, key, pass_, fresh)];
  if (!fresh && SameRecord(k.value, r)) {
    out.Raw(k.text);
    ++reused_;
    return;
  }
  k.text.clear();
  base::json::Writer one(k.text);
  write(one, r);
  if (one.error()) {
    out.NoteError(one.error());
    return;
  }
  k.value = r;
  out.Raw(k.text);
}

base::Error StateText::Write(const State& st, std::string& out) {
  ++pass_;
  reused_ = 0;
  out.clear();
  channels_.nextPlaces.reserve(st.Channels.size());
  users_.nextPlaces.reserve(st.Users.size());
  std::size_t channel = 0, user = 0;
  base::json::Writer w(out);
  WriteState(
      w, st,
      [&](base::json::Writer& o, const proto::Channel& c) {
        writeKept(o, channels_, channel++, c.ID, c,
                  [](base::json::Writer& to, const proto::Channel& r) { ToJSON(to, r); });
      },
      [&](base::json::Writer& o, const UserView& u) {
        writeKept(o, users_, user++, u.user.Session, u,
                  [](base::json::Writer& to, const UserView& r) { ToJSON(to, r); });
      });
  if (w.error()) {
    users_.Clear();
    channels_.Clear();
    return w.error();
  }
  users_.Drop(pass_);
  channels_.Drop(pass_);
  return {};
}

}  // namespace voxharbor::core
