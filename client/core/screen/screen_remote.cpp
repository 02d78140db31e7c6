// Screens live on the server as the client sees them: the server's screen
// events and the welcome fill the view (cleaned, at most 512), stable keys
// name them across reconnections, the watch list chooses which ones the
// server sends, and the snapshot shows them with the own shares.
#include <set>

#include "client/core/screen/screen_rules.h"
#include "client/core/screen/screen_sharing.h"

namespace voxharbor::core {

// Both the limit and the feature are required, as in NewLinkVideo; here they come from the stored
// view instead of the welcome.
bool ScreenSharing::screenAvailableLocked() const {
  const View& view = host_.viewLocked();
  return view.limits.Screen.has_value() && proto::HasFeature(view.features, proto::kFeatureScreen);
}

// Applies one server event to the view and to the own shares. The caller holds mu_ and runs fx
// later. Events that do not decode, and all of them while screens are unavailable, are ignored.
void ScreenSharing::OnEventLocked(const LinkPtr&, const proto::Envelope& env, Effects& fx) {
  if (!screenAvailableLocked()) return;
  View& view = host_.viewLocked();
  const std::string& t = env.T;
  if (t == proto::kTypeScreenAdd || t == proto::kTypeScreenUpdate) {
    proto::ScreenSource s;
    if (proto::Decode(env, s)) return;
    // Must be looked up before PutScreen, which stores the id and would make every screen look
    // known.
    const bool known = view.screens.count(s.ID) > 0;
    if (!view.PutScreen(s)) return;
    const proto::ScreenSource& stored = view.screens[s.ID];
    // An add for a screen already in the view is treated as an update, so it is not announced
    // twice.
    const bool added = t == proto::kTypeScreenAdd && !known;
    if (added) host_.markUrgentLocked();
    host_.markDirtyLocked();
    if (stored.Session == view.session) {
      // The server listing our own screen is what turns a starting share live; wasLive then stays
      // set even if the share fails later.
      if (SharePtr sh = shareByIDLocked(stored.ID); sh && sh->status == kShareStarting) {
        sh->status = kShareLive;
        sh->wasLive = true;
      }
    } else if (added && host_.screenSettingsLocked().Notify) {
      fx.notes.push_back(ScreenStartedNote(view.NickOf(stored.Session), stored));
    }
  } else if (t == proto::kTypeScreenRemove) {
    proto::ScreenRef r;
    if (proto::Decode(env, r)) return;
    if (view.screens.erase(r.ID)) {
      std::erase_if(watch_, [&](const WatchEntry& e) { return e.id == r.ID; });
      host_.markDirtyLocked();
    }
    // A share the user stopped has already left shares_, so its removal passes quietly here; one
    // still listed was ended by the server and becomes a failure.
    if (SharePtr sh = shareByIDLocked(r.ID); sh && sh->status != kShareError) {
      auto [code, detail] = RemovalFailure(r.Reason);
      failShareLocked(sh, code, detail, fx);
    }
  } else if (t == proto::kTypeScreenViewers) {
    proto::ScreenViewers v;
    if (proto::Decode(env, v)) return;
    SharePtr sh = shareByIDLocked(v.ID);
    if (!sh) return;
    // Cut before sorting, so the viewers kept are the first ones in the server's order, not the
    // lowest numbers.
    if (v.Sessions.size() > kMaxViewers) v.Sessions.resize(kMaxViewers);
    std::sort(v.Sessions.begin(), v.Sessions.end());
    sh->viewers = std::move(v.Sessions);
    host_.markDirtyLocked();
  }
}

// The features must be stored before availability is checked, and the screens put in the view
// before their keys are computed. Without screen sharing, the watch list and the pending share
// offers are dropped.
void ScreenSharing::WelcomeLocked(const LinkPtr& l, const proto::Welcome& w, Effects& fx) {
  View& view = host_.viewLocked();
  // 1.
  view.features = w.Features;
  // 3.
  if (!screenAvailableLocked()) {
    watch_.clear();
    resume_.clear();
    return;
  }
  // 2.
  for (const proto::ScreenSource& s : w.Screens) view.PutScreen(s);
  offerResumeLocked(fx);
  const std::map<uint32_t, std::string> keys = ScreenKeys(view.screens, view.users);
  std::map<std::string, uint32_t> byKey;
  // emplace keeps the first entry, so if two screens had the same key the lower id would win.
  for (const auto& [id, k] : keys) byKey.emplace(k, id);
  std::vector<WatchEntry> next;
  std::set<uint32_t> taken;
  // Carries the watch list over to the new ids. An entry with id 5 and key k stays if screen 5
  // still has key k; if k now belongs to screen 9, the entry becomes 9.
  for (const WatchEntry& e : watch_) {
    uint32_t id = 0;
    if (auto k = keys.find(e.id); k != keys.end() && k->second == e.key) {
      id = e.id;
    } else if (auto b = byKey.find(e.key); b != byKey.end()) {
      id = b->second;
    }
    // Zero means that the screen is gone; an id that is already taken would be watched twice.
    if (id == 0 || !taken.insert(id).second) continue;
    next.push_back({id, e.key});
  }
  watch_ = std::move(next);
  if (watch_.empty()) return;
  proto::ScreenWatch sw;
  for (const WatchEntry& e : watch_) sw.IDs.push_back(e.id);
  // The list is captured by value, so what is sent is the list as stored by this welcome.
  fx.deferred.push_back([this, l, sw] {
    host_.goAny([this, l, sw] {
      base::Error err = l->conn->Go(proto::kTypeScreenWatch, sw)->Err();
      if (err && !base::Is(err, signal::ErrClosed)) {
        log_.Warn("restoring watched screens failed", {{"err", err}});
      }
    });
  });
}

// Drops watch entries whose screen is no longer in the view; nothing is sent to the server.
void ScreenSharing::PruneWatchLocked() {
  const View& view = host_.viewLocked();
  std::erase_if(watch_, [&](const WatchEntry& e) { return !view.screens.count(e.id); });
}

// Replaces the whole watch list. An empty list is stored and sent too, which is how watching
// stops.
base::Error ScreenSharing::Watch(const std::vector<uint32_t>& ids) {
  signal::CallPtr call;
  {
    std::lock_guard lk(mu_);
    // 1.
    const SessionPtr s = host_.currentLocked();
    if (!s || !s->link) return kErrNotConnected;
    if (!screenAvailableLocked() || !s->link->video) return kErrScreenUnavailable;
    const View& view = host_.viewLocked();
    // 2.-3.
    const std::map<uint32_t, std::string> keys = ScreenKeys(view.screens, view.users);
    std::vector<WatchEntry> next;
    std::set<uint32_t> taken;
    for (uint32_t id : ids) {
      // The limit counts accepted screens only: unknown and repeated ids take no room. From 4, 4,
      // 99, 7 with 99 unknown, the list becomes 4, 7.
      if (next.size() >= kMaxWatch) break;
      auto k = keys.find(id);
      if (k == keys.end() || !taken.insert(id).second) continue;
      next.push_back({id, k->second});
    }
    watch_ = std::move(next);
    host_.markDirtyLocked();
    // 4. Queued under the lock, so watch lists reach the server in the
    // order they were stored.
    proto::ScreenWatch sw;
    for (const WatchEntry& e : watch_) sw.IDs.push_back(e.id);
    call = s->link->conn->Go(proto::kTypeScreenWatch, sw);
  }
  // The result is read after mu_ is released, so other calls are not held up by it.
  return call ? call->Err() : kErrNotConnected;
}

// Appends to src and changes nothing here. Sharing counts as supported only if both the local back
// end and the server allow it.
void ScreenSharing::SnapshotLocked(SnapshotSource& src) const {
  const View& view = host_.viewLocked();
  src.screenSupported = supported_ && screenAvailableLocked();
  const std::map<uint32_t, std::string> keys = ScreenKeys(view.screens, view.users);
  std::set<uint32_t> watching;
  for (const WatchEntry& e : watch_) watching.insert(e.id);
  for (const auto& [id, s] : view.screens) {
    ScreenView v;
    v.Id = id;
    v.Sid = s.Session;
    if (auto u = view.users.find(s.Session); u != view.users.end()) {
      v.Uid = u->second.UID;
      v.Nick = u->second.Nick;
    }
    // Without the zero test, a screen with no session would count as ours while the view's own
    // session is still zero.
    v.Mine = s.Session != 0 && s.Session == view.session;
    if (v.Mine) v.Nick = host_.ownNickLocked();
    v.Kind = s.Kind;
    v.Name = s.Name;
    v.W = s.W;
    v.H = s.H;
    v.Fps = s.FPS;
    v.Viewers = s.Viewers;
    v.Started = s.Started;
    v.Watching = watching.count(id) > 0;
    // at throws for a missing id, so ScreenKeys has to return a key for each screen in the view.
    v.Key = keys.at(id);
    src.screens.push_back(std::move(v));
  }
  for (const auto& [local, sh] : shares_) {
    MyShareView m;
    m.Local = local;
    m.Id = sh->id;
    m.SourceId = sh->sourceID;
    m.Name = sh->name;
    m.Kind = sh->kind;
    m.W = sh->info.W;
    m.H = sh->info.H;
    m.Fps = sh->info.FPS;
    m.Kbps = sh->info.Kbps;
    m.Encoder = sh->info.Encoder;
    m.Hw = sh->info.HW;
    m.Viewers = sh->viewers;
    m.Status = sh->status;
    m.Error = sh->err;
    m.ErrorCode = sh->errCode;
    m.WasLive = sh->wasLive;
    src.myShares.push_back(std::move(m));
  }
}

}  // namespace voxharbor::core
