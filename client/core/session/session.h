// Session and Link: the records of one server session (one Connect, with
// the user's wanted nick, password and channel) and of each server link
// made inside it (one signaling connection with its voice peer). The
// session component (session_component.h) makes them, replaces a lost
// link with a new one, and tears them down.
//
//   session: Connect ... (link 1) -- lost -- reconnecting -- (link 2) ... Disconnect
//
// Fields of both are guarded by the client lock unless noted; the signals,
// the media inbox and the teardown guard are thread-safe on their own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/timer.h"
#include "client/core/chat/outbox.h"
#include "client/core/files/file_http.h"
#include "client/core/screen/screen_state.h"
#include "client/core/session/conn_state.h"
#include "client/core/voice/media_inbox.h"
#include "client/rtc/voice_peer.h"
#include "client/signal/conn.h"
#include "proto/messages.h"

namespace voxharbor::core {

// The number of whisper lists a link keeps.
inline constexpr std::size_t kWhisperLists = 8;

// WhisperSent: what the server last received for one whisper list.
struct WhisperSent {
  bool known = false;  // false: nothing sent on this link yet
  proto::WhisperSet ws;
};

// Link: one established signaling connection and what hangs on it.
struct Link {
  std::shared_ptr<signal::Conn> conn;  // set by the handshake, then fixed
  std::shared_ptr<rtc::Peer> peer;     // set by install, then fixed
  // The screen-video state (set by install, then fixed); null when the
  // server offers no screen sharing.
  std::shared_ptr<LinkVideo> video;
  MediaInbox media;                    // offers and candidates for the media worker
  base::Signal done;                   // closed by the teardown
  std::atomic<bool> downStarted{false};  // the teardown runs once
  std::string certFP;
  std::string verified;  // "ca", "pinned" or "new"
  // A new link knows nothing of what the server holds, so every list is
  // sent again on it (also empty lists: the server may remember none).
  std::array<WhisperSent, kWhisperLists> whisper{};
  base::Timer whisperTimer;
  base::Timer restartTimer;
  base::Timer checkTimer;
  std::vector<base::MonoTime> restarts;
  bool nickReq = false;    // a nick reclaim is in flight
  bool chatNonce = false;  // the server confirms chat sends by nonce
  // An event of this link asked for an audio sync, which runs once the
  // link's event queue is drained (touched on the link's event thread only).
  bool audioSyncDue = false;
  // The file endpoint: its client (set by install, then fixed) and the
  // last file token, guarded by tokenMu (not the client lock), which is
  // held across a token request so that concurrent transfers share one.
  FileHTTPPtr http;
  std::mutex tokenMu;
  proto::FileToken token;
};
using LinkPtr = std::shared_ptr<Link>;

// AFKState: the idle handling's memory of the session.
struct AFKState {
  base::MonoTime idleSince{};
  bool moved = false;  // the client itself moved the user to the away channel
  uint64_t prev = 0;   // the channel to return to
};

// Session: one Connect's session.
struct Session {
  uint64_t id = 0;
  base::ContextPtr ctx;  // every request of the session runs under it
  base::CancelFunc cancel;
  std::string address;  // canonical; the key of the per-server memories
  std::string host;
  std::string bookmarkID;
  std::string wantNick;
  std::string password;
  uint64_t channel = 0;  // asked for in the next hello
  LinkPtr link;          // installed link; null before and while reconnecting
  bool noRetry = false;  // the server ended the session: no reconnect
  base::Error endErr;
  AFKState afk;
  std::shared_ptr<base::Signal> linkUp;  // made on demand by waiters for a link
  Outbox sends;  // chat sends awaiting confirmation

  ConnectRequest request() const {
    return ConnectRequest{address, wantNick, password, channel, bookmarkID};
  }
};
using SessionPtr = std::shared_ptr<Session>;

}  // namespace voxharbor::core
