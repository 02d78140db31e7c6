#include "client/core/session/state_text.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace voxharbor::core {

namespace {

// The packing below names every member; a member added to a record
// changes its size and stops the build here until it is packed too.
#if defined(__GLIBCXX__) && __SIZEOF_POINTER__ == 8
static_assert(sizeof(proto::User) == 288, "pack the new member of proto::User in members");
static_assert(sizeof(proto::Channel) == 184,
              "pack the new member of proto::Channel in members");
static_assert(sizeof(UserView) == 288 + 8 + 32, "pack the new member of UserView in members");
#endif

// A record's members packed: the numbers and flags as their bytes, each
// string as its length (4 bytes) and its bytes. Only ever read back
// against a record of the same kind, which fixes the layout, so a packed
// value is compared member by member without being unpacked.
class Packer {
 public:
  explicit Packer(std::string& to) : to_(to) {}
  template <class T>
  Packer& Num(T v) {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    to_.append(b, sizeof v);
    return *this;
  }
  Packer& Text(const std::string& s) {
    Num(uint32_t(s.size()));
    to_.append(s);
    return *this;
  }

 private:
  std::string& to_;
};

// Matcher compares a record's members, in packing order, with a packed
// value; after the first difference it reads no further.
class Matcher {
 public:
  explicit Matcher(const char* p) : p_(p) {}
  template <class T>
  [[gnu::always_inline]] Matcher& Num(T v) {
    if (!same_) return *this;
    T x;
    std::memcpy(&x, p_, sizeof x);
    p_ += sizeof x;
    same_ = x == v;
    return *this;
  }
  // Text compares the length first: past a length that differs nothing is
  // read, so the packed value is never read beyond its end.
  [[gnu::always_inline]] Matcher& Text(const std::string& s) {
    if (!same_) return *this;
    uint32_t n;
    std::memcpy(&n, p_, sizeof n);
    p_ += sizeof n;
    same_ = n == s.size() && (n == 0 || std::memcmp(p_, s.data(), n) == 0);
    p_ += n;
    return *this;
  }
  bool same() const { return same_; }

 private:
  const char* p_;
  bool same_ = true;
};

// The flags of a record in one byte each bit.
uint8_t flagsOf(const UserView& v) {
  const proto::User& u = v.user;
  return uint8_t(u.Muted | u.Deaf << 1 | u.ServerMuted << 2 | u.Away << 3 | v.LocalMuted << 4);
}
uint8_t flagsOf(const proto::Channel& c) {
  return uint8_t(c.HasPassword | c.Permanent << 1 | c.Default << 2 | c.NoVoice << 3 |
                 c.Codec.Music << 4);
}

// members lists every member of a record to a Packer or a Matcher, the
// numbers first. The volume goes as the bits it is written from: 0 and -0
// are written differently.
template <class IO>
void members(IO& io, const UserView& v) {
  const proto::User& u = v.user;
  io.Num(u.Session)
      .Num(u.Channel)
      .Num(u.ConnectedAt)
      .Num(std::bit_cast<uint32_t>(v.Volume))
      .Num(flagsOf(v))
      .Text(u.UID)
      .Text(u.Nick)
      .Text(u.Role)
      .Text(u.AwayMessage)
      .Text(u.Status)
      .Text(u.Client)
      .Text(u.Platform)
      .Text(u.AvatarID)
      .Text(v.Note);
}

template <class IO>
void members(IO& io, const proto::Channel& c) {
  io.Num(c.ID)
      .Num(c.Parent)
      .Num(c.Sort)
      .Num(c.MaxUsers)
      .Num(c.Codec.Bitrate)
      .Num(flagsOf(c))
      .Text(c.Name)
      .Text(c.Topic)
      .Text(c.Description)
      .Text(c.Owner);
}

}  // namespace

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
      en.kept = std::string();
      unused.push_back(e);
      --live;
    }
  }
  places.swap(nextPlaces);
  nextPlaces.clear();
  met = 0;
}

// A kept text is only valid for the members it was written from; a Write
// that failed leaves nothing behind (Write clears every list then).
template <class Record, class Key, class WriteFn>
void StateText::writeKept(base::json::Writer& out, KeptList<Record, Key>& kept,
                          std::size_t place, Key key, const Record& r, WriteFn write) {
  bool fresh = false;
  auto& k = kept.entries[kept.Take(place, key, pass_, fresh)];
  if (!fresh) {
    Matcher m(k.kept.data());
    members(m, r);
    if (m.same()) {
      out.Raw(std::string_view(k.kept).substr(k.textAt));
      ++reused_;
      return;
    }
  }
  k.kept.clear();
  Packer p(k.kept);
  members(p, r);
  k.textAt = uint32_t(k.kept.size());
  base::json::Writer one(k.kept);
  write(one, r);
  if (one.error()) {
    out.NoteError(one.error());
    return;
  }
  out.Raw(std::string_view(k.kept).substr(k.textAt));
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
