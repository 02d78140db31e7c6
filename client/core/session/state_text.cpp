#include "client/core/session/state_text.h"

#include <tuple>

namespace voxharbor::core {

namespace {

// The comparisons below name every member; a member added to a record
// changes its size and stops the build here until it is compared too.
#if defined(__GLIBCXX__) && __SIZEOF_POINTER__ == 8
static_assert(sizeof(proto::User) == 288, "compare the new member of proto::User in membersOf");
static_assert(sizeof(proto::Channel) == 184,
              "compare the new member of proto::Channel in membersOf");
static_assert(sizeof(UserView) == 288 + 8 + 32, "compare the new member of UserView");
#endif

auto membersOf(const proto::User& u) {
  return std::tie(u.Session, u.UID, u.Nick, u.Channel, u.Role, u.Muted, u.Deaf, u.ServerMuted,
                  u.Away, u.AwayMessage, u.Status, u.Client, u.Platform, u.ConnectedAt,
                  u.AvatarID);
}

auto membersOf(const proto::Channel& c) {
  return std::tie(c.ID, c.Parent, c.Name, c.Topic, c.Description, c.Sort, c.HasPassword,
                  c.MaxUsers, c.Permanent, c.Default, c.NoVoice, c.Codec.Bitrate, c.Codec.Music,
                  c.Owner);
}

// A kept text is only valid for the value it was written from; a Write
// that failed leaves nothing behind.
template <class Map, class Record, class WriteFn>
void writeKept(base::json::Writer& out, Map& kept, uint64_t key, const Record& r, uint64_t pass,
               std::size_t& reused, WriteFn write) {
  auto [it, fresh] = kept.try_emplace(key);
  auto& k = it->second;
  k.pass = pass;
  if (!fresh && SameRecord(k.value, r)) {
    out.Raw(k.text);
    ++reused;
    return;
  }
  k.text.clear();
  base::json::Writer one(k.text);
  write(one, r);
  if (one.error()) {
    out.NoteError(one.error());
    kept.erase(it);
    return;
  }
  k.value = r;
  out.Raw(k.text);
}

template <class Map>
void dropUnused(Map& kept, uint64_t pass) {
  for (auto it = kept.begin(); it != kept.end();) {
    it = it->second.pass == pass ? std::next(it) : kept.erase(it);
  }
}

}  // namespace

bool SameRecord(const UserView& a, const UserView& b) {
  return a.Volume == b.Volume && a.LocalMuted == b.LocalMuted && a.Note == b.Note &&
         membersOf(a.user) == membersOf(b.user);
}

bool SameRecord(const proto::Channel& a, const proto::Channel& b) {
  return membersOf(a) == membersOf(b);
}

base::Error StateText::Write(const State& st, std::string& out) {
  const uint64_t pass = ++pass_;
  reused_ = 0;
  out.clear();
  base::json::Writer w(out);
  WriteState(
      w, st,
      [&](base::json::Writer& o, const proto::Channel& c) {
        writeKept(o, channels_, c.ID, c, pass, reused_,
                  [](base::json::Writer& to, const proto::Channel& r) { ToJSON(to, r); });
      },
      [&](base::json::Writer& o, const UserView& u) {
        writeKept(o, users_, u.user.Session, u, pass, reused_,
                  [](base::json::Writer& to, const UserView& r) { ToJSON(to, r); });
      });
  if (w.error()) {
    users_.clear();
    channels_.clear();
    return w.error();
  }
  dropUnused(users_, pass);
  dropUnused(channels_, pass);
  return {};
}

}  // namespace voxharbor::core
