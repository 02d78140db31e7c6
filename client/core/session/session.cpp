// The session component's lifecycle: Connect, the handshake and install
// of a link, the end of a session (failSession, Disconnect), the teardown
// of a link and the trust of a changed certificate.
#include <cstdio>

#include "base/text.h"
#include "client/core/session/session_component.h"
#include "client/core/text_limits.h"
#include "client/signal/address.h"
#include "client/signal/auth.h"
#include "client/signal/cert.h"

namespace voxharbor::core {

const base::Error kErrNoPrevious = base::NewError("no previous server to reconnect to");
const base::Error kErrInvalidFingerprint = base::NewError("invalid certificate fingerprint");

namespace {

using namespace std::chrono_literals;

constexpr const char* kPlatform = "linux/amd64";

bool isCancel(const base::Error& err) { return base::Is(err, base::kErrCanceled); }

// closeConn ends a connection that never got installed: graceful, and
// back once its network side is closed.
void closeConn(const std::shared_ptr<signal::Conn>& conn) {
  if (conn) conn->Close();
}

}  // namespace

std::string SessionComponent::clientName() const {
  return "voxharbor-desktop/" + (opts_.version.empty() ? std::string("dev") : opts_.version);
}

void SessionComponent::endSessionLocked(const SessionPtr& s) {
  view_.Reset();
  host_.sessionEndedLocked();
  self_.echo = false;
  self_.nick = s->wantNick;
  host_.markUrgentLocked();
}

base::Error SessionComponent::Connect(const ConnectRequest& req) {
  // 1.-3.
  if (host_.closed()) return kErrShutDown;
  base::Result<signal::NormalizedAddress> norm = signal::NormalizeAddress(req.Address);
  if (!norm.ok()) return norm.error();
  if (opts_.connectSeam) opts_.connectSeam(req);

  auto s = std::make_shared<Session>();
  // The session this one replaces is ended in the same step under the lock
  // in which this one becomes current, and cancelled right after: of two
  // Connects at once (a double click, a trust decision racing a Connect)
  // the later one wins, and the earlier one's dial and signed login stop
  // instead of reaching the server after the wanted one.
  SessionPtr old;
  LinkPtr oldLink;
  bool oldConnected = false;
  {
    std::lock_guard lk(mu_);
    if (sess_) {
      old = sess_;
      sess_.reset();
      oldConnected = conn_.Status == kStatusConnected;
      endSessionLocked(old);
      oldLink = old->link;
    }
    // 4.-7. What the request leaves open comes from the bookmark, then the
    // settings and the per-server memory.
    const Bookmark* bm = nullptr;
    if (!req.BookmarkID.empty()) {
      for (const Bookmark& b : host_.bookmarksLocked()) {
        if (b.Id == req.BookmarkID) bm = &b;
      }
    }
    std::string nick = base::CleanText(req.Nick, kNickChars);
    if (nick.empty() && bm) nick = bm->Nick;
    if (nick.empty()) nick = host_.settingsLocked().Nick;
    uint64_t channel = req.Channel;
    if (channel == 0 && bm) channel = bm->Channel;
    if (channel == 0) {
      const auto& last = host_.lastChannelsLocked();
      if (auto it = last.find(norm->address); it != last.end()) channel = it->second;
    }
    std::string password = req.Password;
    if (password.empty() && bm && bm->Address == norm->address) password = bm->Password;

    // 8.-9.
    s->id = ++sessSeq_;
    s->address = norm->address;
    s->host = norm->host;
    s->bookmarkID = bm ? bm->Id : std::string();
    s->wantNick = nick;
    s->password = password;
    s->channel = channel;
    auto cc = base::WithCancel(ctx_);
    s->ctx = cc.ctx;
    s->cancel = cc.cancel;
    sess_ = s;
    lastReq_ = s->request();
    certRetry_.reset();
    self_.nick = nick;

    // 10.-11.
    conn_ = ConnState{};
    conn_.Status = kStatusConnecting;
    conn_.Address = s->address;
    view_.Reset();
    host_.sessionStartedLocked(s->address);
    host_.markUrgentLocked();
  }
  if (old) {
    old->cancel();
    if (oldLink) teardownLink(old, oldLink);
    if (oldConnected) host_.playSound(kSoundDisconnect);
    host_.emitTalking();
  }
  // 12.
  host_.goLoop([this] { host_.updateEngine(); });

  // 13.-14. The first attempt runs here; only a lost link is retried.
  base::Result<LinkPtr> l = establish(s);
  if (!l.ok()) {
    failSession(s, l.error(), false);
    return l.error();
  }
  LinkPtr link = *l;
  if (!host_.goLoop([this, s, link] { supervise(s, link); })) {
    // Shutdown began while connecting: nothing may watch the link now.
    failSession(s, base::kErrCanceled, true);
  }
  return {};
}

base::Result<LinkPtr> SessionComponent::establish(const SessionPtr& s) {
  for (;;) {
    auto hs = handshake(s);
    if (!hs.ok()) {
      base::Error err = hs.error();
      const auto* se = base::As<proto::Error>(err);
      uint64_t refused = 0;
      {
        std::lock_guard lk(mu_);
        if (se && s->channel != 0 &&
            (se->Code == proto::kCodeChannelPassword || se->Code == proto::kCodeChannelFull ||
             se->Code == proto::kCodeNotFound)) {
          refused = s->channel;
          s->channel = 0;  // so this happens at most once per call
        }
      }
      if (refused == 0) return err;
      log_.Info("requested channel unavailable, joining default channel",
                {{"channel", refused}, {"err", se->Code}});
      continue;
    }
    auto& [link, welcome] = *hs;
    if (base::Error err = install(s, link, welcome)) return err;
    return link;
  }
}

base::Result<std::pair<LinkPtr, proto::Welcome>> SessionComponent::handshake(const SessionPtr& s) {
  // 1. The network limits run on real time whatever drives the core's
  // timers.
  auto hc = base::WithTimeout(s->ctx, opts_.handshakeLimit);
  struct CancelOnReturn {
    base::CancelFunc fn;
    ~CancelOnReturn() { fn(); }
  } cancelOnReturn{hc.cancel};

  // 2. The hello.
  proto::Hello hello;
  std::string pin;
  IdentityKey key;
  {
    std::lock_guard lk(mu_);
    pin = host_.pinLocked(s->address);
    hello.Version = proto::kProtocolVersion;
    hello.Client = clientName();
    hello.Platform = kPlatform;
    hello.Nick = s->wantNick;
    hello.Password = s->password;
    hello.Channel = s->channel;
    if (s->channel != 0) {
      hello.ChannelPassword = ChannelPasswordLocked(s->address, s->channel);
    }
    hello.Muted = self_.muted;
    hello.Deaf = self_.deaf;
    hello.DMSince = host_.dmSeenLocked(s->address);
    hello.Features = proto::ClientFeatures();
    key = host_.identityKeyLocked();
  }

  // 3.-4.
  auto l = std::make_shared<Link>();
  std::weak_ptr<Session> ws = s;
  std::weak_ptr<Link> wl = l;
  std::shared_ptr<EventGate> gate = gate_;
  signal::Config cfg;
  cfg.Address = s->address;
  cfg.Pin = pin;
  cfg.Roots = opts_.roots;
  cfg.Handler = [this, gate, ws, wl](const proto::Envelope& env) {
    // The gate keeps a handler that is still running from outliving the
    // client; one that starts after the client is gone does nothing.
    std::shared_lock g(gate->mu);
    if (gate->alive) onEvent(ws, wl, env);
  };
  cfg.Drained = [this, gate, wl] {
    std::shared_lock g(gate->mu);
    if (gate->alive) onEventsDrained(wl);
  };
  cfg.UserAgent = clientName();
  cfg.Logger = log_;
  cfg.RequestTimeout = opts_.requestTimeout;
  cfg.PingInterval = opts_.signalPing;
  base::Result<std::shared_ptr<signal::Conn>> conn = signal::Conn::Dial(hc.ctx, cfg);
  if (!conn.ok()) return conn.error();
  l->conn = *conn;

  // 5.
  l->certFP = l->conn->CertFP();
  l->verified = l->conn->Verified();
  const proto::ServerHello sh = l->conn->ServerHello();
  if (sh.Version != proto::kProtocolVersion) {
    closeConn(l->conn);
    char msg[96];
    std::snprintf(msg, sizeof msg, "server speaks protocol v%lld, this client v%lld",
                  static_cast<long long>(sh.Version),
                  static_cast<long long>(proto::kProtocolVersion));
    return proto::NewError(std::string(proto::kCodeUnsupportedVersion), msg);
  }

  // 6.-7.
  signal::SignHello(hello, key.Private(), sh.Nonce, l->certFP);
  proto::Welcome welcome;
  if (base::Error err = l->conn->Request(hc.ctx, proto::kTypeHello, hello, &welcome)) {
    closeConn(l->conn);
    if (base::As<proto::Error>(err) || isCancel(err)) return err;
    return base::MakeError<signal::DialError>(s->address, std::string(signal::kStageLogin), 0, err);
  }

  // 8.
  if (welcome.Session == 0) {
    closeConn(l->conn);
    return base::MakeError<signal::DialError>(s->address, std::string(signal::kStageLogin), 0,
                                              base::Wrap("invalid welcome", signal::ErrBadHandshake));
  }
  // 9. Events wait in the connection until install starts them.
  return std::make_pair(l, std::move(welcome));
}

base::Error SessionComponent::install(const SessionPtr& s, const LinkPtr& l, const proto::Welcome& w) {
  // 1.-2. The voice peer.
  std::string remote = l->conn->RemoteAddr();
  if (remote.empty()) remote = s->host;
  std::weak_ptr<Session> ws = s;
  std::weak_ptr<Link> wl = l;
  rtc::Config pc;
  pc.Logger = log_;
  pc.IncludeLoopback = signal::IsLoopback(remote);
  pc.ServerAddr = remote;
  pc.ICEServers = w.ICEServers;
  pc.OnPacket = [this](rtc::Packet p) { host_.peerPacket(std::move(p)); };
  pc.OnState = [this, ws, wl](const rtc::State& st) { onMediaState(ws, wl, st); };
  l->peer = rtc::Peer::New(std::move(pc));
  // 3. The screen-video state (none without screen sharing on the
  // server). The file endpoint is accepted by the trust roots or by the
  // certificate this link's signaling connection presented.
  l->video = host_.newLinkVideo(s, l, remote, w);
  l->http = FileHTTP::New({s->address, s->host, l->certFP, opts_.roots});
  l->chatNonce = proto::HasFeature(w.Features, proto::kFeatureChatNonce);

  Effects fx;
  std::optional<proto::SelfUpdate> resend;
  std::string uidMismatch;
  std::string localUID;  // read under the lock: an identity import may replace it
  int64_t attempt = 0;
  {
    std::unique_lock lk(mu_);
    // 4.
    if (!IsCurrentLocked(s) || s->ctx->IsDone()) {
      lk.unlock();
      teardownLink(s, l);
      return base::kErrCanceled;
    }
    // 5.
    s->link = l;
    if (s->linkUp) {
      s->linkUp->Close();
      s->linkUp.reset();
    }
    // 6.-8.
    view_.Fill(w);
    view_.features = w.Features;
    if (!w.UID.empty() && w.UID != host_.uidLocked()) {
      uidMismatch = w.UID;
      localUID = host_.uidLocked();
    }
    if (const proto::User* me = view_.Me(); me && !me->Nick.empty()) self_.nick = me->Nick;
    // 9. A certificate accepted by chain or on first use is pinned now
    // that the login went through; never before.
    host_.updatePinLocked(s->address, l->certFP, l->verified);
    // 10.-11.
    attempt = conn_.Attempt;
    conn_ = ConnState{};
    conn_.Status = kStatusConnected;
    conn_.Address = s->address;
    conn_.CertFP = l->certFP;
    conn_.Verified = l->verified;
    self_.echo = false;
    host_.resetTalkLocked();
    noteMyChannelLocked(*s);
    // 12. The offline direct-message summaries and the Welcome's screens.
    host_.welcomeLocked(s, l, w, fx);
    // 13.
    if (self_.away || !self_.status.empty()) {
      proto::SelfUpdate u;
      u.Away = self_.away;
      u.AwayMessage = self_.awayMsg;
      u.Status = self_.status;
      resend = std::move(u);
    }
    host_.markUrgentLocked();
  }

  // 14.
  if (!uidMismatch.empty()) {
    log_.Warn("server reports a different uid", {{"server", uidMismatch}, {"local", localUID}});
  }
  host_.linkUp(l);
  l->conn->StartEvents();
  if (resend) LogCall(l->conn->Go(proto::kTypeSelfUpdate, *resend));
  host_.linkStarted(s, l);
  host_.playSound(kSoundConnect);
  host_.updateEngine();
  host_.emitTalking();
  host_.run(std::move(fx));
  log_.Info("connected", {{"server", s->address},
                          {"session", w.Session},
                          {"reconnect", attempt >= 1},
                          {"verified", l->verified},
                          {"offlineDMs", w.DMs.size()}});
  return {};
}

void SessionComponent::noteMyChannelLocked(Session& s) {
  const uint64_t c = view_.MyChannel();
  if (c == 0) return;
  s.channel = c;  // a reconnect asks for the channel the user is in
  uint64_t remember = c;
  // A user the client moved away for idling returns to where they were.
  if (s.afk.moved && view_.server && view_.server->AFKChannel != 0 &&
      c == view_.server->AFKChannel && s.afk.prev != 0) {
    remember = s.afk.prev;
  }
  host_.setLastChannelLocked(s.address, remember);
}

void SessionComponent::failSession(const SessionPtr& s, const base::Error& err, bool wasConnected) {
  std::optional<CertPrompt> prompt;
  LinkPtr link;
  {
    std::lock_guard lk(mu_);
    // 1.-2.
    if (!IsCurrentLocked(s)) return;
    sess_.reset();
    auto [code, text] = Classify(err);
    conn_ = ConnState{};
    conn_.Status = kStatusDisconnected;
    conn_.Address = s->address;
    conn_.Error = text;
    conn_.ErrCode = code;
    if (const auto* e = base::As<EndError>(err); e && e->info) {
      conn_.Ended = std::make_shared<const EndInfo>(*e->info);
    }
    // 3.-4.
    lastReq_ = s->request();
    if (const auto* c = base::As<signal::CertChangedError>(err)) {
      prompt = CertPrompt{s->address, c->OldFP, c->NewFP};
      conn_.CertFP = c->NewFP;
      certRetry_ = s->request();
    }
    // 5.
    endSessionLocked(s);
    link = s->link;
  }
  // 6.
  s->cancel();
  if (link) teardownLink(s, link);
  // 7. A cancelled session ends quietly.
  if (isCancel(err)) return;
  // 8.-10.
  auto [code, text] = Classify(err);
  log_.Warn("disconnected", {{"server", s->address},
                             {"code", code},
                             {"err", text},
                             {"wasConnected", wasConnected}});
  if (prompt) {
    host_.emitCertPrompt(*prompt);
    Notification n;
    n.Kind = "cert";
    n.Code = "cert_changed";
    n.Params = {{"address", s->address}};
    n.Title = "Server certificate changed";
    n.Body = s->address;
    n.Level = "warn";
    host_.notify(n);
  }
  host_.playSound(kSoundError);
  host_.updateEngine();
  host_.emitTalking();
}

void SessionComponent::teardownLink(const SessionPtr& s, const LinkPtr& l) {
  // Once per link; a second caller returns at once, also while the first
  // is still closing.
  if (!l || l->downStarted.exchange(true)) return;
  {
    std::lock_guard lk(mu_);
    const bool wasLink = s && s->link == l;
    if (wasLink) s->link.reset();
    for (base::Timer* t : {&l->whisperTimer, &l->restartTimer, &l->checkTimer}) {
      if (*t) (void)t->Stop();
    }
    if (wasLink && IsCurrentLocked(s) && conn_.MediaUp) {
      conn_.MediaUp = false;
      host_.markUrgentLocked();
    }
  }
  l->done.Close();
  l->media.Close();
  host_.linkClosing(s, l);
  if (l->peer) (void)l->peer->Close();
  closeConn(l->conn);
  if (l->http) l->http->CloseIdle();
}

void SessionComponent::Disconnect() {
  SessionPtr s;
  LinkPtr link;
  bool wasConnected = false;
  {
    std::lock_guard lk(mu_);
    if (!sess_) return;
    s = sess_;
    sess_.reset();
    wasConnected = conn_.Status == kStatusConnected;
    lastReq_ = s->request();
    conn_ = ConnState{};
    conn_.Status = kStatusDisconnected;
    conn_.Address = s->address;
    endSessionLocked(s);
    link = s->link;
  }
  s->cancel();
  if (link) teardownLink(s, link);
  if (wasConnected) host_.playSound(kSoundDisconnect);
  host_.updateEngine();
  host_.emitTalking();
}

base::Error SessionComponent::Reconnect() {
  std::optional<ConnectRequest> req;
  {
    std::lock_guard lk(mu_);
    req = sess_ ? std::optional<ConnectRequest>(sess_->request()) : lastReq_;
  }
  if (!req) return kErrNoPrevious;
  return Connect(*req);
}

base::Error SessionComponent::TrustCertificate(const std::string& address, const std::string& fingerprint) {
  base::Result<signal::NormalizedAddress> norm = signal::NormalizeAddress(address);
  if (!norm.ok()) return norm.error();
  const std::string fp = signal::NormalizeFingerprint(fingerprint);
  if (fp.empty()) return kErrInvalidFingerprint;
  std::optional<ConnectRequest> retry;
  {
    std::lock_guard lk(mu_);
    if (certRetry_ && certRetry_->Address == norm->address) {
      retry = std::move(certRetry_);
      certRetry_.reset();
    }
  }
  // pinNow stores the pin, writes the file at once and logs "pinned
  // certificate not saved" when that fails.
  base::Error saved = host_.pinNow(norm->address, fp);
  if (!retry) return saved;
  return Connect(*retry);
}

}  // namespace voxharbor::core
