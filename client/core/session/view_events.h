// ApplyEvent: one server event of the current link applied to the view
// with the client lock held. What it changes beside the view comes in
// through EventContext; what the caller must do next (mark the state,
// note the own channel, end the session after a kick, send a nick
// reclaim, hand chat or screen events on) comes back in EventOutcome;
// sounds, notices and audio work go into the effects record and are
// carried out after the lock is released.
//
//   EventContext ctx{.settings = &settings_, .speakers = &speakers, ...};
//   Effects fx;
//   EventOutcome out = ApplyEvent(view_, ctx, env, fx);
//   if (out.urgent) markUrgentLocked(); else if (out.dirty) markDirtyLocked();
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/core/config/settings.h"
#include "client/core/config/store.h"
#include "client/core/effects.h"
#include "client/core/session/view.h"
#include "proto/messages.h"

namespace voxharbor::core {

// EndInfo: why the server ended the session.
struct EndInfo {
  std::string Reason;  // "kick", "ban" or "replaced"
  std::string By;
  std::string Message;
  int64_t Expires = 0;  // end of a ban, Unix ms
  friend bool operator==(const EndInfo&, const EndInfo&) = default;
};

// KickEnd: the end of a session on the server's word: the code ("kicked",
// "banned" or "replaced"), the error text and the reason.
struct KickEnd {
  std::string code;
  std::string msg;
  EndInfo info;
};

// EventContext: the client state the handlers read and change besides
// the view.
struct EventContext {
  const Settings* settings = nullptr;    // sounds; all enabled when null
  std::set<uint32_t>* speakers = nullptr;  // remote sessions talking now
  std::vector<SavedDM>* dms = nullptr;   // open direct-message conversations
  std::string localNick;                 // the own nick shown locally
  std::string wantNick;                  // the nick the user wants here
  bool nickReq = false;                  // a nick reclaim is in flight
};

// EventRoute: where an event went.
enum class EventRoute {
  kHandled,  // applied here
  kDropped,  // its payload did not decode, or it names nothing to change
  kMedia,    // "rtc.candidate", "rtc.offer", "video.down.offer": not under the lock
  kChat,     // "chat.msg", "chat.updated", "chat.typing"
  kScreen,   // "screen.add", "screen.update", "screen.remove", "screen.viewers"
  kUnknown,  // a type this client does not know: logged at debug level
};

struct EventOutcome {
  EventRoute route = EventRoute::kHandled;
  bool dirty = false;      // the snapshot changed
  bool urgent = false;     // ... and the user must see it at once
  bool myChannel = false;  // the own channel changed: remember it
  std::optional<KickEnd> kicked;  // end the session without reconnecting
  // reclaimNick: send "self.update" {nick} without waiting; the context's
  // nickReq has been set and stays set until the reply is handled.
  std::optional<std::string> reclaimNick;
};

// ApplyEvent handles one server event of the current link.
EventOutcome ApplyEvent(View& v, EventContext& ctx, const proto::Envelope& env, Effects& fx);

// EndDetail: the detail text of an ending: "by: message", "by <by>",
// the message, or "".
std::string EndDetail(const EndInfo& info);

}  // namespace voxharbor::core
