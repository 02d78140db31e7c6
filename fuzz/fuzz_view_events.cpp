// A server's records applied to the client's state: the first line is a
// Welcome's payload, which fills the view, its screens and the offline
// direct-message summaries; every following line is one event (an
// envelope) applied as the client applies the events of its link: through
// ApplyEvent, and where it routes them, the chat rules and cache (new and
// changed messages, typing) and the screen list. After the Welcome and
// after each event the state keeps its promises: users and channels within
// their limits, every stored record as the cleaning leaves it, each user
// under its own session id, the description budget kept and counted right;
// every cached message cleaned and within the chat limits, each chat's log
// ascending and the cache within its bounds; open conversations unique and
// bounded, stored unread counts bounded, the seen mark never falling;
// screens bounded, cleaned, each with its own key. (A user may stand in a
// channel the view does not hold: a removed channel does not move its
// users.)
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "client/core/chat/chat_rules.h"
#include "client/core/chat/chat_state.h"
#include "client/core/chat/server_state.h"
#include "client/core/config/store.h"
#include "client/core/effects.h"
#include "client/core/screen/screen_rules.h"
#include "client/core/session/screen_source.h"
#include "client/core/session/view.h"
#include "client/core/session/view_events.h"
#include "fuzz/fuzz_target.h"
#include "proto/messages.h"

namespace core = voxharbor::core;
namespace proto = voxharbor::proto;
namespace json = voxharbor::base::json;
namespace base = voxharbor::base;

namespace {

void checkView(const core::View& v) {
  FUZZ_CHECK(v.users.size() <= core::kMaxViewUsers);
  FUZZ_CHECK(v.channels.size() <= core::kMaxViewChannels);
  std::int64_t desc = 0;
  for (const auto& [id, c] : v.channels) {
    FUZZ_CHECK(c.ID == id);
    FUZZ_CHECK(core::ValidChannel(c));
    FUZZ_CHECK(json::Marshal(core::SanitizeChannel(c)).value_or("a") == json::Marshal(c).value_or("b"));
    desc += static_cast<std::int64_t>(c.Description.size());
  }
  FUZZ_CHECK(desc == v.descSize);
  FUZZ_CHECK(v.descSize <= core::kMaxDescBytes);
  for (const auto& [sid, u] : v.users) {
    FUZZ_CHECK(u.Session == sid && sid != 0);
    FUZZ_CHECK(json::Marshal(core::SanitizeUser(u)).value_or("a") == json::Marshal(u).value_or("b"));
  }
}

// The client's own state beside the view, changed as the client changes it
// for the chat and screen events ApplyEvent routes to it.
struct Side {
  core::ChatState chat;
  core::ServerState entry;
  std::string uid;
  std::set<std::string> keys;  // every chat key a message was filed under
  std::uint64_t seen = 0;

  core::ChatRules rules(const core::View& v) const {
    return {v.limits.MaxChatLen, uid, [&v](std::uint64_t id) { return v.channels.count(id) != 0; }};
  }
  core::NickLookup present(const core::View& v) const {
    return [&v](const std::string& u) {
      auto s = v.SessionsOf(u);
      return s.empty() ? std::string() : v.NickOf(s.front());
    };
  }
  bool screens(const core::View& v) const {
    return v.limits.Screen.has_value() && proto::HasFeature(v.features, proto::kFeatureScreen);
  }
  void putScreen(core::View& v, const proto::ScreenSource& in) {
    if (in.ID == 0) return;
    if (!v.screens.count(in.ID) && v.screens.size() >= core::kMaxScreens) return;
    v.screens[in.ID] = core::SanitizeScreen(in);
  }

  void message(core::View& v, proto::ChatMessage m) {
    (void)core::NoteSeen(entry, m.ID);
    if (!core::SanitizeMessage(m, rules(v))) return;
    checkMessage(v, m);
    const std::string key = m.Target.Key();
    keys.insert(key);
    if (!chat.Merge(key, false, m)) return;
    const bool dm = m.Target.Kind == proto::kChatDM;
    const bool other = m.FromUID != uid;
    if (dm && !m.Target.UID.empty()) {
      core::OpenDM(chat.dm, m.Target.UID, other ? m.FromNick : std::string(), present(v));
      (void)core::StoreDMs(entry, chat.dm);
    }
    if (!other) return;
    chat.dm.unread[key] += 1;
    if (std::find(m.Mentions.begin(), m.Mentions.end(), uid) != m.Mentions.end()) chat.mentions[key] += 1;
    if (dm) (void)core::StoreDMs(entry, chat.dm);
  }

  void updated(core::View& v, proto::ChatMessage m) {
    if (!core::SanitizeMessage(m, rules(v))) return;
    checkMessage(v, m);
    keys.insert(m.Target.Key());
    (void)chat.Replace(m.Target.Key(), m);
  }

  // A message as the cleaning leaves it: within the limits, and cleaning
  // it again changes nothing.
  void checkMessage(const core::View& v, const proto::ChatMessage& m) const {
    const auto limit = static_cast<std::size_t>(std::clamp(v.limits.MaxChatLen, core::kChatTextMin, core::kChatTextMax));
    FUZZ_CHECK(base::RuneCount(m.Text) <= limit);
    FUZZ_CHECK(base::RuneCount(m.FromNick) <= core::kChatNickChars && m.FromUID.size() <= core::kChatUIDBytes);
    FUZZ_CHECK(m.Nonce.empty() || proto::ValidChatNonce(m.Nonce));
    FUZZ_CHECK(m.Attachments.size() <= core::kMaxAttachments);
    for (const auto& a : m.Attachments) FUZZ_CHECK(core::ValidFileID(a.ID) && a.Mime.size() <= core::kMimeBytes);
    FUZZ_CHECK(m.Mentions.size() <= core::kMaxMentions);
    for (const auto& u : m.Mentions) FUZZ_CHECK(!u.empty() && u.size() <= core::kMentionBytes);
    FUZZ_CHECK(m.Reactions.size() <= core::kMaxReactionKeys);
    for (const auto& [emoji, users] : m.Reactions) {
      FUZZ_CHECK(!emoji.empty() && emoji.size() <= core::kEmojiBytes && users.size() <= core::kMaxReactionUsers);
      for (const auto& u : users) FUZZ_CHECK(!u.empty() && u.size() <= core::kChatUIDBytes);
    }
    FUZZ_CHECK(core::ValidTarget(m.Target));
    proto::ChatMessage again = m;
    FUZZ_CHECK(core::SanitizeMessage(again, rules(v)));
    FUZZ_CHECK(json::Marshal(again).value_or("a") == json::Marshal(m).value_or("b"));
  }

  void check(const core::View& v) const {
    std::int64_t total = 0;
    for (const std::string& key : keys) {
      total += chat.Size(key);
      const auto* log = chat.LogOf(key);
      if (log == nullptr) continue;
      FUZZ_CHECK(log->size() <= core::kChatLogMessages);
      FUZZ_CHECK(chat.Size(key) <= core::kChatLogBytes || log->size() == 1);
      for (std::size_t i = 1; i < log->size(); ++i) FUZZ_CHECK((*log)[i - 1].ID < (*log)[i].ID);
    }
    FUZZ_CHECK(total == chat.Total() && chat.Keys() <= core::kChatKeys);
    FUZZ_CHECK(chat.dm.open.size() <= core::kMaxOpenDMs);
    std::set<std::string> open;
    for (const auto& d : chat.dm.open) FUZZ_CHECK(open.insert(d.Uid).second);
    FUZZ_CHECK(entry.DmUnread.size() <= core::kMaxUnreadEntries);
    for (const auto& [u, n] : entry.DmUnread) FUZZ_CHECK(n >= 1 && n <= core::kMaxUnreadCount);
    FUZZ_CHECK(entry.DmSeen >= seen);
    FUZZ_CHECK(v.screens.size() <= core::kMaxScreens);
    for (const auto& [id, sc] : v.screens) {
      FUZZ_CHECK(id != 0 && sc.ID == id);
      FUZZ_CHECK(json::Marshal(core::SanitizeScreen(sc)).value_or("a") == json::Marshal(sc).value_or("b"));
    }
    const auto names = core::ScreenKeys(v.screens, v.users);
    FUZZ_CHECK(names.size() == v.screens.size());
    std::set<std::string> distinct;
    for (const auto& [id, k] : names) FUZZ_CHECK(v.screens.count(id) && distinct.insert(k).second);
  }
};

// The chat and screen events as the client applies them after ApplyEvent
// routed them; false when the payload does not decode.
bool routed(core::View& v, Side& side, const proto::Envelope& env, core::EventRoute route) {
  if (route == core::EventRoute::kChat) {
    if (env.T == proto::kTypeChatTyping) {
      proto::ChatTyping t;
      if (proto::Decode(env, t)) return false;
      if (t.Session == 0 || t.Session == v.session || !v.users.count(t.Session)) return true;
      if (t.Target.Kind == proto::kChatDM && (t.Target.UID.empty() || t.Target.UID == side.uid)) {
        t.Target.UID = v.users.at(t.Session).UID;
      }
      if (core::KnownTarget(t.Target, side.rules(v).channelExists)) FUZZ_CHECK(core::ValidTarget(t.Target));
      return true;
    }
    proto::ChatMessage m;
    if (proto::Decode(env, m)) return false;
    if (env.T == proto::kTypeChatMsg) {
      side.message(v, std::move(m));
    } else {
      side.updated(v, std::move(m));
    }
    return true;
  }
  if (route != core::EventRoute::kScreen || !side.screens(v)) return route == core::EventRoute::kScreen;
  if (env.T == proto::kTypeScreenAdd || env.T == proto::kTypeScreenUpdate) {
    proto::ScreenSource s;
    if (proto::Decode(env, s)) return false;
    side.putScreen(v, s);
  } else if (env.T == proto::kTypeScreenRemove) {
    proto::ScreenRef r;
    if (proto::Decode(env, r)) return false;
    v.screens.erase(r.ID);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nl = std::min(in.find('\n'), in.size());
  proto::Welcome w;
  if (json::Unmarshal(in.substr(0, nl), w) || w.Session == 0) return 0;
  in.remove_prefix(std::min(nl + 1, in.size()));
  core::View view;
  view.Fill(w);
  checkView(view);
  // The rest of the Welcome as the client takes it: features and screens,
  // then the offline direct-message summaries.
  Side side;
  side.uid = w.UID;
  view.features = w.Features;
  if (side.screens(view)) {
    for (const proto::ScreenSource& s : w.Screens) side.putScreen(view, s);
  }
  {
    core::Effects fx;
    core::WelcomeDMs(side.entry, w, {.ownUID = w.UID, .nowMs = 1700000000000, .present = side.present(view)},
                     side.chat.dm, fx);
    FUZZ_CHECK(side.entry.DmSeen >= w.ChatSeq);
    side.seen = side.entry.DmSeen;
    FUZZ_CHECK(fx.notes.size() <= 3);
  }
  side.check(view);

  std::set<std::uint32_t> speakers;
  core::EventContext ctx{.speakers = &speakers, .dms = &side.chat.dm.open, .localNick = "Ann", .wantNick = "Ann"};
  std::size_t applied = 0;
  while (!in.empty()) {
    nl = std::min(in.find('\n'), in.size());
    std::string_view line = in.substr(0, nl);
    in.remove_prefix(std::min(nl + 1, in.size()));
    proto::Envelope env;
    if (json::Unmarshal(line, env)) continue;
    core::Effects fx;
    core::EventOutcome out = core::ApplyEvent(view, ctx, env, fx);
    if (out.route == core::EventRoute::kHandled) ++applied;
    if (routed(view, side, env, out.route) && out.route != core::EventRoute::kHandled) ++applied;
    checkView(view);
    side.check(view);
    side.seen = side.entry.DmSeen;
    if (out.kicked) break;  // the session ends here
  }
  if (applied > 0) FUZZ_DECODED();
  return 0;
}
