// State: the one record the user interface draws the connection, the
// server, the channels, the users and the own state from; the payload of
// the "state" event and the result of GetState.
//
//   SnapshotSource src;                      // copied under the client lock
//   { std::lock_guard lk(mu_); publisher.SnapshotLocked(src); }
//   State st = BuildState(std::move(src));   // sorting and views: no lock held
//   base::json::MarshalInto(st, text);       // the "state" event's text
//   TakeBack(st, src);                       // (the loop reuses the lists)
//
// BuildState is pure: it sorts and shapes the copy, so the client lock is
// held only for the copy itself (CopyView, snapshot_copy.h, for the view's
// records).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "client/core/config/settings.h"
#include "client/core/config/store.h"
#include "client/core/screen/screen.h"
#include "client/core/session/conn_state.h"
#include "client/core/voice/voice.h"
#include "proto/messages.h"

namespace voxharbor::core {

// SelfView: the own user as the snapshot shows it. The members marked
// "connected only" hold their zero value unless a session is connected.
struct SelfView {
  uint32_t Session = 0;  // connected only
  std::string UID;
  std::string Nick;
  proto::Role Role;          // connected only
  proto::Permissions Perms;  // connected only
  uint64_t Channel = 0;      // connected only
  bool Muted = false;
  bool Deaf = false;
  bool Away = false;
  std::string AwayMessage;  // "awayMsg", left out when empty
  std::string Status;       // left out when empty
  bool ServerMuted = false;  // connected only
  std::string TransmitMode;
  bool EchoTest = false;  // connected only
  bool MicTest = false;
  std::string AvatarID;  // "avatar", connected only, left out when empty
};

// UserView: a user of the view with the own per-user preferences.
struct UserView {
  proto::User user;  // written at the top level of the object
  float Volume = 1;
  bool LocalMuted = false;
  std::string Note;  // left out when empty
};

// DMView: one open direct-message conversation with presence.
struct DMView {
  std::string UID;
  std::string Nick;
  bool Online = false;
};

struct State {
  uint64_t Rev = 0;
  ConnState Conn;
  std::optional<proto::ServerInfo> Server;  // left out when none
  proto::ServerLimits Limits;
  SelfView Self;
  std::vector<proto::Channel> Channels;  // sorted
  std::vector<UserView> Users;           // sorted
  std::map<std::string, int> Unread;
  std::map<std::string, int> Mentions;
  std::vector<DMView> OpenDMs;  // "openDms"
  AudioStatus Audio;            // left out when every member is empty
  std::vector<ScreenView> Screens;     // sorted by id; left out when empty
  std::vector<MyShareView> MyShares;   // sorted by local number; left out when empty
  bool ScreenSupported = false;  // left out when false
};

// SnapshotSource: what the snapshot is built from, copied under the client
// lock. Users come with their preferences already looked up, so the
// settings need not be copied.
struct SnapshotSource {
  uint64_t rev = 0;
  ConnState conn;
  bool connected = false;  // a session exists and the status is "connected"
  std::optional<proto::ServerInfo> server;
  proto::ServerLimits limits;
  uint32_t session = 0;
  proto::Role role;
  proto::Permissions perms;
  std::vector<proto::Channel> channels;
  std::vector<UserView> users;
  std::string uid;
  std::string nick;
  bool muted = false;
  bool deaf = false;
  bool away = false;
  std::string awayMsg;
  std::string status;
  bool echo = false;
  bool micTest = false;
  std::string transmitMode;
  std::map<std::string, int> unread;
  std::map<std::string, int> mentions;
  std::vector<SavedDM> dms;
  AudioStatus audio;
  std::vector<ScreenView> screens;
  std::vector<MyShareView> myShares;
  bool screenSupported = false;

  // Where each channel and user stood in the last snapshot's sorted lists
  // (id or session, and index; ascending by id or session), kept by
  // TakeBack. The copy puts every record back at its place when the same
  // channels and users are there, so that a snapshot in which no order
  // changed needs no sort: on a large server that is nearly every one.
  std::vector<std::pair<uint64_t, uint32_t>> channelSlots;
  std::vector<std::pair<uint32_t, uint32_t>> userSlots;
  // The client's preferences revision the users' preferences were copied at.
  uint64_t prefsRev = 0;
  // The view's change log (View::Changes) as far as the lists hold it: its
  // epoch (0: none) and its lengths at the copy.
  uint64_t viewEpoch = 0;
  std::size_t usersLogged = 0;
  std::size_t channelsLogged = 0;
  // What the copy, the build and TakeBack tell each other about a list.
  struct ListState {
    // sorted: the list is a built snapshot's, in its order (TakeBack).
    bool sorted = false;
    // placesHold: the slots give every record's place.
    bool placesHold = false;
    // inOrder: the records of the list not at a position in changed or
    // gone keep the order of the last snapshot among themselves, so the
    // build places only those (the copy, which changed them).
    bool inOrder = false;
    std::vector<uint32_t> changed;
    // gone: the places of records no longer in the view, which the build
    // drops (the copy leaves them, so that the lock is not held for it).
    std::vector<uint32_t> gone;
  };
  ListState channelList, userList;
};

// BuildState makes the snapshot: channels sorted by parent, sort order,
// lower-cased name and id; users by channel, lower-cased nick and session;
// the own entry showing the local own state; conversations with presence.
// From an rvalue it takes the lists and the other members it shows, and
// leaves the places and what the copy told it for TakeBack.
State BuildState(SnapshotSource&& src);
State BuildState(const SnapshotSource& src);

// TakeBack returns a built snapshot's lists, records and all, to the source
// of the next one, with the places of their records.
void TakeBack(State& st, SnapshotSource& src);

void ToJSON(base::json::Writer& out, const SelfView& v);
void ToJSON(base::json::Writer& out, const UserView& v);
void ToJSON(base::json::Writer& out, const DMView& v);
void ToJSON(base::json::Writer& out, const State& v);

// WriteState writes a State as ToJSON does, each channel and user record
// through the function given for it (which writes one JSON value: the
// record's ToJSON or a text kept from an earlier snapshot).
using ChannelJSON = std::function<void(base::json::Writer&, const proto::Channel&)>;
using UserJSON = std::function<void(base::json::Writer&, const UserView&)>;
void WriteState(base::json::Writer& out, const State& v, const ChannelJSON& channel,
                const UserJSON& user);

}  // namespace voxharbor::core
