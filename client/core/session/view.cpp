/*
 * Stores what the server sends in bounded maps, after cleaning it. The Put methods turn away a new
 * key once its map is full but still overwrite a known one. Changes to users and channels made
 * through the methods here are also logged in changes, from which a snapshot learns what to copy
 * again. Fill starts from an empty view and uses the same Put methods as later updates, so both
 * follow the same limits.
 */
#include "client/core/session/view.h"

#include <algorithm>
#include <atomic>

#include "base/text.h"
#include "client/core/screen/screen_rules.h"
#include "client/core/session/screen_source.h"
#include "client/core/text_limits.h"

namespace voxharbor::core {

namespace {
constexpr std::size_t kClientChars = 64;
constexpr std::size_t kUIDBytes = 64;
constexpr std::size_t kOwnerChars = 64;
constexpr std::size_t kWelcomeChars = 8192;
constexpr std::size_t kSoftwareChars = 64;
}  // namespace

proto::User SanitizeUser(proto::User u) {
  u.Nick = base::CleanText(u.Nick, kNickChars);
  u.Status = base::CleanText(u.Status, kStatusChars);
  u.AwayMessage = base::CleanText(u.AwayMessage, kStatusChars);
  u.Client = base::CleanText(u.Client, kClientChars);
  u.Platform = base::CleanText(u.Platform, kClientChars);
  // The user id is compared byte for byte with other ids, so it is cut
  // but never rewritten.
  if (u.UID.size() > kUIDBytes) u.UID.resize(kUIDBytes);
  // An avatar id of the wrong form is emptied, and the user is stored without one rather than
  // refused.
  if (!ValidFileID(u.AvatarID)) u.AvatarID.clear();
  return u;
}

proto::Channel SanitizeChannel(proto::Channel c) {
  c.Name = base::CleanText(c.Name, kNameChars);
  c.Topic = base::CleanText(c.Topic, kTopicChars);
  // Cut by length only, unlike the name and topic. The limit counts characters; the byte budget
  // over all descriptions is applied in PutChannel.
  c.Description = std::string(base::TruncRunes(c.Description, kDescChars));
  c.Owner = base::CleanText(c.Owner, kOwnerChars);
  return c;
}

proto::ServerInfo SanitizeServerInfo(proto::ServerInfo s) {
  s.Name = base::CleanText(s.Name, kNameChars);
  s.WelcomeMessage = std::string(base::TruncRunes(s.WelcomeMessage, kWelcomeChars));
  s.Software = base::CleanText(s.Software, kSoftwareChars);
  return s;
}

void View::Fill(const proto::Welcome& w) {
  Reset();
  server = SanitizeServerInfo(w.Server);
  limits = w.Limits;
  session = w.Session;
  role = w.Role;
  perms = w.Perms;
  // A role above plain user sets this whatever the Welcome's rights say; otherwise the own right
  // to create temporary channels decides. SetRole needs it later to work out the rights of a new
  // role.
  userTemp = proto::Rank(w.Role) > proto::Rank(proto::kRoleUser) || w.Perms.CreateTempChannel;
  for (const proto::Channel& c : w.Channels) {
    if (ValidChannel(c)) PutChannel(c);
  }
  for (const proto::User& u : w.Users) {
    // Session 0 stands for no own session in an empty view, and PutUser does not test for it.
    if (u.Session != 0) PutUser(u);
  }
  // The epoch is a new one: no snapshot holds records of it to bring up
  // to date.
  changes.users.clear();
  changes.channels.clear();
}

bool View::SetRole(const proto::Role& r) {
  if (proto::Rank(r) == 0 || r == role) return false;
  role = r;
  perms = proto::PermissionsFor(r, userTemp);
  return true;
}

std::vector<uint32_t> View::SessionsOf(std::string_view uid) const {
  std::vector<uint32_t> out;
  for (const auto& [sid, u] : users) {
    if (u.UID == uid) out.push_back(sid);  // the map walks in ascending order
  }
  return out;
}

// One counter serves the user revisions and the log epochs of all views. It starts at 1, so 0 is
// never handed out. Relaxed order is enough because only the uniqueness of the values counts.
uint64_t View::NextUsersRev() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

bool View::PutUser(const proto::User& u) {
  if (!users.count(u.Session) && users.size() >= kMaxViewUsers) return false;
  users[u.Session] = SanitizeUser(u);
  usersRev = NextUsersRev();
  userChanged(u.Session);
  return true;
}

void View::EraseUser(std::map<uint32_t, proto::User>::iterator it) {
  // Logged before the erase, which destroys the node that it->first is read from.
  userChanged(it->first);
  users.erase(it);
  usersRev = NextUsersRev();
}

void View::MoveUser(std::map<uint32_t, proto::User>::iterator it, uint64_t to) {
  it->second.Channel = to;
  userChanged(it->first);
}

void View::userChanged(uint32_t s) {
  // A full log is replaced whole: both lists are emptied and the epoch is new, even if only one
  // list was full. The session is then pushed as the first entry of the new log.
  if (changes.users.size() >= kMaxViewUsers) changes = Changes();
  changes.users.push_back(s);
}

void View::channelChanged(uint64_t id) {
  if (changes.channels.size() >= kMaxViewChannels) changes = Changes();
  changes.channels.push_back(id);
}

bool View::PutChannel(const proto::Channel& ch) {
  auto it = channels.find(ch.ID);
  if (it == channels.end() && channels.size() >= kMaxViewChannels) return false;
  proto::Channel c = SanitizeChannel(ch);
  // The old description's bytes are given back before the room is measured, so an update is not
  // charged twice. With 1048000 bytes stored, 200 of them this channel's, the room is 776. Once
  // they are given back the method must run on to the addition below, or descSize no longer
  // matches the map.
  if (it != channels.end()) descSize -= static_cast<int64_t>(it->second.Description.size());
  const int64_t room = kMaxDescBytes - descSize;
  if (static_cast<int64_t>(c.Description.size()) > room) {
    if (room > 0) {
      // The cut moves back over UTF-8 continuation bytes to the start of a character. With room 4
      // and "abc" followed by a 3-byte character, byte 4 is a continuation and byte 3 a lead byte,
      // so 3 bytes stay.
      std::size_t cut = static_cast<std::size_t>(room);
      while (cut > 0 && (static_cast<unsigned char>(c.Description[cut]) & 0xC0) == 0x80) --cut;
      c.Description.resize(cut);
    } else {
      c.Description.clear();
    }
  }
  descSize += static_cast<int64_t>(c.Description.size());
  channelChanged(c.ID);
  channels[c.ID] = std::move(c);
  return true;
}

bool View::PutScreen(const proto::ScreenSource& in) {
  if (in.ID == 0) return false;
  if (!screens.count(in.ID) && screens.size() >= kMaxScreens) return false;
  screens[in.ID] = SanitizeScreen(in);
  return true;
}

// An unknown id changes and logs nothing. Users still in the channel keep its id in their records.
void View::RemoveChannel(uint64_t id) {
  auto it = channels.find(id);
  if (it == channels.end()) return;
  descSize -= static_cast<int64_t>(it->second.Description.size());
  channels.erase(it);
  channelChanged(id);
}

const proto::User* View::Me() const {
  auto it = users.find(session);
  return it == users.end() ? nullptr : &it->second;
}

// A change made through this pointer moves neither usersRev nor the log. The pointer holds until
// the user is erased or the view is reset.
proto::User* View::Me() {
  auto it = users.find(session);
  return it == users.end() ? nullptr : &it->second;
}

uint64_t View::MyChannel() const {
  const proto::User* me = Me();
  return me ? me->Channel : 0;
}

std::string View::NickOf(uint32_t s) const {
  auto it = users.find(s);
  return it == users.end() ? std::string() : it->second.Nick;
}

}  // namespace voxharbor::core
