/*
 * Applies a server event to the view and records what must follow from it. ApplyEvent picks a
 * branch by the envelope's type, decodes the payload and hands it to a Handler method, while
 * media, chat and screen events just get a route. The methods copy the old record where they need
 * it, change the view, then compare old with stored to choose flags, sounds and streams to end.
 * Helpers such as endUnrouted and reclaimNick read the view, so they have to run after that
 * change.
 */
#include "client/core/session/view_events.h"

#include <iterator>
#include <tuple>

#include "base/text.h"
#include "client/core/text_limits.h"

namespace voxharbor::core {

namespace {

constexpr std::size_t kNoticeChars = 4000;
constexpr std::size_t kByChars = 32;
constexpr std::size_t kKickMsgChars = 256;

// Handler: the handlers' shared inputs for one event.
struct Handler {
  // These refer to the caller's objects and to ApplyEvent's local outcome, so a Handler is valid
  // just for the call that builds it.
  View& v;
  EventContext& ctx;
  Effects& fx;
  EventOutcome& out;

  void sound(const char* name) {
    if (!ctx.settings || ctx.settings->SoundEnabled(name)) fx.sound(name);
  }
  void dirty() { out.dirty = true; }
  // Sets dirty as well, so a caller that looks at dirty alone still sees the change.
  void urgent() {
    out.dirty = true;
    out.urgent = true;
  }

  void poke(const proto::Poke& p) {
    std::string nick = base::CleanText(p.FromNick, kNickChars);
    // The view's nick is the fallback when the payload has none left after cleaning; for an
    // unknown session the result can still be empty.
    if (nick.empty()) nick = v.NickOf(p.From);
    // The text is cut by characters but not cleaned, so line breaks in a poke survive.
    std::string message(base::TruncRunes(p.Message, kPokeChars));
    Notification n;
    n.Kind = "poke";
    n.Code = "poke";
    n.Params = {{"nick", nick}, {"message", message}, {"session", std::to_string(p.From)}};
    auto it = v.users.find(p.From);
    if (it != v.users.end() && !it->second.UID.empty()) n.Params["uid"] = it->second.UID;
    n.Title = nick;
    n.Body = message;
    n.Session = p.From;
    n.Level = "info";
    fx.notes.push_back(std::move(n));
    sound(kSoundPoke);
  }

  void notice(const proto::Notice& m) {
    // The match is exact: "WARN" or "fatal" ends up as "info".
    std::string level = m.Level == "warn" || m.Level == "error" ? m.Level : "info";
    std::string text(base::TruncRunes(m.Text, kNoticeChars));
    std::string server = v.server ? v.server->Name : std::string();
    Notification n;
    n.Kind = "notice";
    n.Code = "notice";
    n.Params = {{"level", level}, {"text", text}, {"server", server}};
    n.Title = server;
    n.Body = text;
    n.Level = level;
    fx.notes.push_back(std::move(n));
  }

  void kicked(const proto::Kicked& k) {
    std::string by = base::CleanText(k.By, kByChars);
    std::string message = base::CleanText(k.Message, kKickMsgChars);
    KickEnd end;
    std::string title;
    if (k.Reason == "ban") {
      // A negative expiry becomes 0, and 0 leaves the "expires" parameter out further down.
      end.info = {"ban", by, message, k.Expires < 0 ? 0 : k.Expires};
      end.code = "banned";
      title = "Banned from the server";
    } else if (k.Reason == "replaced") {
      // The name and message are left empty here even if the server sent them, so the detail is
      // empty and the error text is the bare title.
      end.info = {"replaced", "", "", 0};
      end.code = "replaced";
      title = "Logged in again elsewhere";
    } else {
      end.info = {"kick", by, message, 0};
      end.code = "kicked";
      title = "Kicked from the server";
    }
    std::string detail = EndDetail(end.info);
    // A ban by "Mod" without a message has the detail "by Mod" and reads "Banned from the server
    // (by Mod)".
    end.msg = detail.empty() ? title : title + " (" + detail + ")";
    Notification n;
    n.Kind = end.code;
    n.Code = end.code;
    n.Params = {{"by", end.info.By}, {"reason", end.info.Message}};
    if (end.info.Expires > 0) n.Params["expires"] = std::to_string(end.info.Expires);
    n.Title = title;
    n.Body = detail;
    n.Level = "error";
    fx.notes.push_back(std::move(n));
    // The move comes last because the notification above is still built from end.
    out.kicked = std::move(end);
  }

  void channel(const proto::Channel& c) {
    std::optional<proto::Channel> old;
    // A copy, since PutChannel may overwrite the stored record that the comparisons below need.
    if (auto it = v.channels.find(c.ID); it != v.channels.end()) old = it->second;
    if (!v.PutChannel(c)) return;
    dirty();
    if (old) {
      // A new bitrate, music flag or voice ban concerns the audio setup only for the channel the
      // user is in; the same change elsewhere just marks the view dirty.
      if (old->ID == v.MyChannel() &&
          (old->Codec.Bitrate != c.Codec.Bitrate || old->Codec.Music != c.Codec.Music ||
           old->NoVoice != c.NoVoice)) {
        fx.sync = true;
      }
      // A known channel that keeps its parent leaves the tree as it was, so whisper is set only
      // for new or re-parented channels.
      if (old->Parent == c.Parent) return;
    }
    fx.whisper = true;
  }

  void touchDM(const std::string& uid, const std::string& nick) {
    // An empty nick must not wipe the name saved with a conversation.
    if (!ctx.dms || nick.empty()) return;
    for (SavedDM& d : *ctx.dms) {
      if (d.Uid == uid) d.Nick = nick;
    }
  }

  void join(const proto::User& u) {
    if (!v.PutUser(u)) return;
    dirty();
    fx.sync = true;
    fx.whisper = true;
    // Read back from the view, because PutUser may have cleaned the nick and other members of u.
    const proto::User& stored = v.users.at(u.Session);
    // Channel 0 means no channel; without that test, two users who are both in none would count as
    // being together.
    if (stored.Session != v.session && stored.Channel != 0 && stored.Channel == v.MyChannel()) {
      sound(kSoundUserJoin);
    }
    touchDM(stored.UID, stored.Nick);
  }

  // selfShownDiffers: whether two records of the own user differ in a
  // member the snapshot takes from the view (the nick, mute, deafness,
  // away state and status come from the local own state).
  static bool selfShownDiffers(proto::User a, proto::User b) {
    // Both parameters are copies, so blanking the members here leaves the view's record alone.
    for (proto::User* u : {&a, &b}) {
      u->Nick.clear();
      u->Muted = u->Deaf = u->Away = false;
      u->AwayMessage.clear();
      u->Status.clear();
    }
    return differs(a, b);
  }
  static bool differs(const proto::User& a, const proto::User& b) {
    // Lists the members that count as a change. One added to proto::User but not here would go
    // unnoticed in updates of the own user.
    auto tie = [](const proto::User& u) {
      return std::tie(u.Session, u.UID, u.Nick, u.Channel, u.Role, u.Muted, u.Deaf, u.ServerMuted,
                      u.Away, u.AwayMessage, u.Status, u.Client, u.Platform, u.ConnectedAt,
                      u.AvatarID);
    };
    return tie(a) != tie(b);
  }

  void update(const proto::User& u) {
    std::optional<proto::User> old;
    if (auto it = v.users.find(u.Session); it != v.users.end()) old = it->second;
    if (!v.PutUser(u)) return;
    const proto::User now = v.users.at(u.Session);
    const bool own = now.Session == v.session;
    // For other users any stored update counts as a change; for the own user only members outside
    // the local own state do.
    const bool changed = own && old ? selfShownDiffers(*old, now) : true;
    if (changed) dirty();
    // Another UID means another person behind the same session number, so it is treated like a new
    // user.
    if (!old || old->UID != now.UID) {
      fx.sync = true;
      fx.whisper = true;
    }
    const bool moved = old && old->Channel != now.Channel;
    if (own) {
      if (old && old->ServerMuted != now.ServerMuted) {
        fx.sync = true;
        urgent();
      }
      if (v.SetRole(now.Role)) urgent();
      if (moved) myChannelChanged();
      // The steps below concern other users only: their sounds, streams, conversations and freed
      // nicks.
      return;
    }
    if (moved) channelSound(old->Channel, now.Channel);
    // Only the change to muted ends the stream; a repeated update of a muted user adds nothing.
    if (moved || (now.ServerMuted && (!old || !old->ServerMuted))) endUnrouted(now.Session);
    touchDM(now.UID, now.Nick);
    // A change of letter case alone does not free the nick.
    if (old && !base::EqualFold(old->Nick, now.Nick)) reclaimNick(old->Nick);
  }

  void leave(uint32_t sid) {
    auto it = v.users.find(sid);
    if (it == v.users.end() || sid == v.session) return;
    // EraseUser invalidates the iterator, and the channel and nick are still needed afterwards.
    const proto::User gone = it->second;
    v.EraseUser(it);
    for (auto s = v.screens.begin(); s != v.screens.end();) {
      s = s->second.Session == sid ? v.screens.erase(s) : std::next(s);
    }
    dirty();
    if (gone.Channel == v.MyChannel()) sound(kSoundUserLeave);
    if (ctx.speakers && ctx.speakers->erase(sid)) fx.talking = true;
    fx.removed.push_back(sid);
    fx.whisper = true;
    // Runs after the erase, or the leaver would still count as holder of the nick.
    reclaimNick(gone.Nick);
  }

  void move(uint32_t sid, uint64_t to) {
    auto it = v.users.find(sid);
    // A repeated move stops here, so it plays no second sound.
    if (it == v.users.end() || it->second.Channel == to) return;
    const uint64_t from = it->second.Channel;
    v.MoveUser(it, to);
    dirty();
    if (sid == v.session) {
      myChannelChanged();
      return;
    }
    channelSound(from, to);
    endUnrouted(sid);
  }

  void channelSound(uint64_t from, uint64_t to) {
    const uint64_t mine = v.MyChannel();
    if (mine == 0) return;
    if (to == mine) {
      sound(kSoundUserJoin);
    } else if (from == mine) {
      sound(kSoundUserLeave);
    }
  }

  // Call this once the view holds the new channel, as endUnrouted compares every speaker with it.
  void myChannelChanged() {
    out.myChannel = true;
    urgent();
    fx.sync = true;
    fx.whisper = true;
    sound(kSoundChannelSwitch);
    endUnrouted(0);
  }

  // With 0 it checks all speakers, otherwise just that session. It only lists streams to end and
  // leaves the speaker set unchanged.
  void endUnrouted(uint32_t only) {
    if (!ctx.speakers) return;
    const uint64_t mine = v.MyChannel();
    for (uint32_t sid : *ctx.speakers) {
      if (only != 0 && sid != only) continue;
      auto it = v.users.find(sid);
      if (it == v.users.end() || it->second.Channel != mine || it->second.ServerMuted) {
        fx.ended.push_back(sid);
      }
    }
  }

  void reclaimNick(const std::string& freed) {
    const proto::User* me = v.Me();
    const std::string& want = ctx.wantNick;
    // Gives up if a request is in flight, the freed nick is not the wanted one, or a local nick
    // change is not yet confirmed. The own nick is compared exactly, so going from "ANN" to "ann"
    // is still possible.
    if (!me || want.empty() || ctx.nickReq || !base::EqualFold(freed, want) || me->Nick == want ||
        ctx.localNick != me->Nick) {
      return;
    }
    for (const auto& [sid, u] : v.users) {
      if (sid != v.session && base::EqualFold(u.Nick, want)) return;
    }
    // Set at once, so that the next freed nick does not start a second request.
    ctx.nickReq = true;
    out.reclaimNick = want;
  }

};

template <class T>
bool decode(const proto::Envelope& env, T& into) {
  return !proto::Decode(env, into);
}

}  // namespace

std::string EndDetail(const EndInfo& info) {
  if (!info.By.empty() && !info.Message.empty()) return info.By + ": " + info.Message;
  if (!info.By.empty()) return "by " + info.By;
  return info.Message;
}

EventOutcome ApplyEvent(View& v, EventContext& ctx, const proto::Envelope& env, Effects& fx) {
  EventOutcome out;
  Handler h{v, ctx, fx, out};
  const std::string& t = env.T;
  auto dropped = [&out] {
    out.route = EventRoute::kDropped;
    return out;
  };
  if (t == "rtc.candidate" || t == "rtc.offer" || t == "video.down.offer") {
    out.route = EventRoute::kMedia;
  } else if (t == "chat.msg" || t == "chat.updated" || t == "chat.typing") {
    out.route = EventRoute::kChat;
  } else if (t == "screen.add" || t == "screen.update" || t == "screen.remove" ||
             t == "screen.viewers") {
    out.route = EventRoute::kScreen;
  } else if (t == "poke") {
    proto::Poke p;
    if (!decode(env, p)) return dropped();
    h.poke(p);
  } else if (t == "notice") {
    proto::Notice n;
    if (!decode(env, n)) return dropped();
    h.notice(n);
  } else if (t == "kicked") {
    proto::Kicked k;
    if (!decode(env, k)) return dropped();
    h.kicked(k);
  } else if (t == "ch.add" || t == "ch.update") {
    proto::Channel c;
    if (!decode(env, c) || !ValidChannel(c)) return dropped();
    h.channel(c);
  } else if (t == "ch.remove") {
    proto::IDRef r;
    if (!decode(env, r)) return dropped();
    v.RemoveChannel(r.ID);
    fx.whisper = true;
    // Marked dirty even when the ID was not in the view.
    h.dirty();
  } else if (t == "server.update") {
    proto::ServerInfo s;
    if (!decode(env, s)) return dropped();
    v.server = SanitizeServerInfo(std::move(s));
    h.dirty();
  } else if (t == "user.join" || t == "user.update") {
    proto::User u;
    // Session 0 is refused, since endUnrouted uses 0 for "all speakers".
    if (!decode(env, u) || u.Session == 0) return dropped();
    if (t == "user.join") {
      h.join(u);
    } else {
      h.update(u);
    }
  } else if (t == "user.leave") {
    proto::UserLeave l;
    if (!decode(env, l)) return dropped();
    h.leave(l.Session);
  } else if (t == "user.move") {
    proto::UserMove m;
    if (!decode(env, m)) return dropped();
    // Only the target is passed on; the old channel comes from the view.
    h.move(m.Session, m.To);
  } else {
    out.route = EventRoute::kUnknown;
  }
  return out;
}

}  // namespace voxharbor::core
