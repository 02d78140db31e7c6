// View: the client's cleaned and bounded picture of the connected server:
// its description and limits, the channels, the users present (the own
// user included) and the own session's role and rights. Filled from the
// Welcome when a link is installed and kept current by the server's
// events (view_events.h).
//
//   View v;
//   v.Fill(welcome);                 // after Reset, before events start
//   v.PutUser(user);                 // false when 10000 users are stored
//   uint64_t mine = v.MyChannel();
//
// Plain data guarded by the client lock; every text from the server passes
// the cleaning below before it is stored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/messages.h"

namespace voxharbor::core {

// Limits of the view: those of a Welcome's lists, which are read within
// them.
inline constexpr std::size_t kMaxViewUsers = proto::kWelcomeUsers;
inline constexpr std::size_t kMaxViewChannels = proto::kWelcomeChannels;
inline constexpr int64_t kMaxDescBytes = 1048576;  // all descriptions together

using proto::ValidFileID;

// The cleaning of records from the server.
proto::User SanitizeUser(proto::User u);
proto::Channel SanitizeChannel(proto::Channel c);
proto::ServerInfo SanitizeServerInfo(proto::ServerInfo s);

using proto::ValidChannel;

struct View {
  std::optional<proto::ServerInfo> server;  // none until a Welcome
  proto::ServerLimits limits;
  uint32_t session = 0;  // the own session
  proto::Role role;
  proto::Permissions perms;
  bool userTemp = false;  // plain users may create temporary channels
  std::map<uint64_t, proto::Channel> channels;
  // Users come, change and go through PutUser and EraseUser, which move
  // usersRev on. Only a user's channel is changed in place (a move,
  // MoveUser): the speakers the audio sync makes depend on ids and user
  // ids alone. The own user's record may also be changed in place by the
  // client (its role, its avatar): the snapshot copies it every time.
  std::map<uint32_t, proto::User> users;
  // usersRev: a value no other state of any view's users had, so "same
  // value" means "same users" (the audio sync skips its pass then).
  uint64_t usersRev = NextUsersRev();
  int64_t descSize = 0;  // bytes of all stored descriptions
  std::vector<std::string> features;
  std::map<uint32_t, proto::ScreenSource> screens;

  // Changes: the sessions of the users and the ids of the channels that
  // were stored, changed or erased since the log's epoch began, in order
  // and with repeats, so that a snapshot holding the records as they were
  // at some point of the log copies only the records named after it. The
  // epoch, like usersRev a value no other view had, starts anew with the
  // view and whenever the log would grow past the records a view may hold
  // (a copy of the whole view is no dearer then).
  struct Changes {
    uint64_t epoch = NextUsersRev();
    std::vector<uint32_t> users;
    std::vector<uint64_t> channels;
  };
  Changes changes;

  static uint64_t NextUsersRev();

  // Reset empties the view.
  void Reset() { *this = View(); }

  // Fill resets the view and takes the Welcome's server, limits, own
  // session, role and rights, and its valid channels and users (through
  // PutChannel and PutUser). The features and screens are left to the
  // screen part.
  void Fill(const proto::Welcome& w);

  // SetRole stores a known role that differs from the stored one together
  // with the rights it gives; whether it changed.
  bool SetRole(const proto::Role& r);

  // SessionsOf: the sessions whose user id is exactly uid, ascending.
  std::vector<uint32_t> SessionsOf(std::string_view uid) const;

  // PutUser stores the cleaned user; false when it is new and the view is
  // full.
  bool PutUser(const proto::User& u);
  // EraseUser removes a stored user.
  void EraseUser(std::map<uint32_t, proto::User>::iterator it);
  // MoveUser puts a stored user into another channel (usersRev stays).
  void MoveUser(std::map<uint32_t, proto::User>::iterator it, uint64_t to);

  // PutChannel stores the cleaned channel, its description cut to the room
  // the description budget leaves; false when it is new and the view is
  // full.
  bool PutChannel(const proto::Channel& c);

  // PutScreen stores the cleaned screen; false when its id is 0, or when
  // it is new and 512 screens are stored.
  bool PutScreen(const proto::ScreenSource& s);

  // RemoveChannel deletes a channel and frees its description's share.
  void RemoveChannel(uint64_t id);

  // MyChannel: the own user's channel (0 when the own user is absent).
  uint64_t MyChannel() const;

  // NickOf: a session's nick ("" when absent).
  std::string NickOf(uint32_t session) const;

  // Me: the own user's record, or nullptr.
  const proto::User* Me() const;
  proto::User* Me();

 private:
  void userChanged(uint32_t session);
  void channelChanged(uint64_t id);
};

}  // namespace voxharbor::core
