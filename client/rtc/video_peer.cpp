/*
 * Carries screen-share video over two peer connections, one for sending and one for receiving.
 * Publish and Unpublish only record which tracks are wanted; NegotiateUp then brings the up
 * connection to that set with an offer and the caller's exchange. HandleDownOffer answers the
 * server's offers, on the present down connection where it still fits and on a new one otherwise.
 * upMu_ and downMu_ serialise the negotiations of their direction, while ptrMu_ covers just the
 * two pointers, so state queries do not wait for a negotiation. Close wakes the waits first, then
 * closes both connections and waits for the peer's tasks.
 */
#include "client/rtc/video_peer.h"

#include <array>
#include <thread>

#include "base/random.h"
#include "base/task_group.h"
#include "client/rtc/internal/fault_counter.h"
#include "client/rtc/internal/task_start.h"
#include "client/rtc/media/rtcp.h"
#include "client/rtc/media/rtp.h"
#include "client/rtc/peer_connection.h"

namespace voxharbor::rtc {

using namespace std::chrono_literals;

// NegotiateUp looks for this error from the exchange: it answers by replacing the up connection
// and trying once more.
const base::Error ErrServerDroppedUp = base::NewError("rtc: the server dropped the video up connection");
const base::Error ErrTrackChanged = base::NewError("rtc: video track changed share");
const base::Error kErrInvalidVideoOffer = base::NewError("rtc: invalid video offer");
const base::Error kErrInvalidVideoAnswer = base::NewError("rtc: invalid video answer");

namespace {
constexpr size_t kRTCPBuffer = 1500;
constexpr size_t kDiscardBuffer = 1600;
constexpr size_t kRTPHeader = 12;  // the packetizer writes no CSRC and no extension
constexpr int kMaxVideoUniqueCands = kMaxVideoUniqueCandidates;
}  // namespace

// One up connection and what it sends. The two maps share their keys, the share ids; state is
// written by the connection's callback without upMu_, so it is atomic.
struct VideoPeer::UpPC {
  std::shared_ptr<PeerConnection> pc;
  std::map<uint32_t, std::shared_ptr<RtpSender>> senders;  // under upMu_
  std::map<uint32_t, std::shared_ptr<UpTrack>> tracks;      // the senders' tracks, under upMu_
  std::atomic<int> state{static_cast<int>(PCState::kNew)};
};

// One down connection. session and fp come from the offer it was made for and are set before down_
// points here, so HandleDownOffer can compare later offers with them.
struct VideoPeer::DownPC {
  std::shared_ptr<PeerConnection> pc;
  std::string session, fp;
  std::atomic<int> state{static_cast<int>(PCState::kNew)};
};

// The state behind VideoPeer. It is shared because each running task holds a reference, so it can
// outlive the VideoPeer whose destructor closed it.
struct VideoPeer::Core : std::enable_shared_from_this<VideoPeer::Core> {
  explicit Core(VideoConfig cfg);

  base::Result<std::shared_ptr<UpTrack>> Publish(uint32_t share);
  void Unpublish(uint32_t share);
  base::Error NegotiateUp(const base::ContextPtr& ctx, const Exchange& exchange);
  void ResetUp();
  State UpState() const;
  base::Result<proto::VideoSDP> HandleDownOffer(const base::ContextPtr& ctx, const proto::VideoSDP& offer);
  State DownState() const;
  void Close();

  // Needs upMu_ held by the caller, as do CloseUpLocked and ResetUpLocked.
  base::Error NegotiateUpLocked(const base::ContextPtr& ctx, const std::map<uint32_t, std::shared_ptr<UpTrack>>& want,
                                const Exchange& exchange);
  // NewConn: a connection (an UpPC or a DownPC) built from the recipe,
  // its state changes reported as WatchState does.
  template <class Conn>
  base::Result<std::shared_ptr<Conn>> NewConn(base::Result<Recipe> recipe,
                                              std::shared_ptr<Conn> (Core::*current)() const,
                                              std::function<void(const State&)> VideoConfig::*report);
  // WatchTracks runs every video track the server sends on d.
  void WatchTracks(const std::shared_ptr<DownPC>& d);
  void CloseUpLocked();
  void ResetUpLocked();
  void MarkDue();
  // Running out of time counts as success here; only closing the peer or ending ctx gives an
  // error.
  base::Error WaitGathered(const base::ContextPtr& ctx, const std::shared_ptr<base::Signal>& gathered);
  bool Go(std::function<void()> fn);
  std::shared_ptr<UpPC> Up() const;
  std::shared_ptr<DownPC> Down() const;
  // WatchState reports the state changes of conn (an UpPC or a DownPC)
  // through the callback `report` of the configuration while conn is the
  // one `current` gives and the peer is open, once per state it shows.
  template <class Conn>
  void WatchState(const std::shared_ptr<Conn>& conn, std::shared_ptr<Conn> (Core::*current)() const,
                  std::function<void(const State&)> VideoConfig::*report);
  void KeyframeReader(const std::shared_ptr<RtpSender>& sender, uint32_t id);
  // Connections taken away under upMu_ or downMu_ are closed once the lock
  // is released: closing waits for their callbacks, which may be waiting
  // for that lock (an OnUpState calling NegotiateUp).
  void Retire(std::shared_ptr<PeerConnection> pc) {
    std::lock_guard lock(retireMu_);
    retired_.push_back(std::move(pc));
  }
  void CloseRetired() {
    std::vector<std::shared_ptr<PeerConnection>> list;
    {
      std::lock_guard lock(retireMu_);
      // Taking the list out first lets retireMu_ go before the closing, which can block.
      list.swap(retired_);
    }
    for (auto& pc : list) base::IgnoreError(pc->Close());
  }
  // Declare one before the lock guard: locals are destroyed in reverse order, so the closing
  // happens after the unlock, on every return path.
  struct ClosesRetired {
    Core& core;
    ~ClosesRetired() { core.CloseRetired(); }
  };

  VideoConfig cfg_;
  base::Logger log_;
  // Closed once, by Close; it wakes WaitGathered and cancels the context of a running NegotiateUp.
  base::Signal quit_;
  std::atomic<bool> closed_{false};
  // Held for a whole up negotiation, the exchange included. Lock order is upMu_ or downMu_ first,
  // then ptrMu_ or pendMu_.
  std::mutex upMu_;
  mutable std::mutex ptrMu_;  // leaf lock of up_ and down_
  std::shared_ptr<UpPC> up_;
  std::mutex pendMu_;
  // The tracks that should be sent, by share id, under pendMu_. The connection catches up with it
  // at the next NegotiateUp.
  std::map<uint32_t, std::shared_ptr<UpTrack>> want_;
  // Set when want_ changed or a negotiation has to be repeated, under pendMu_; cleared when
  // NegotiateUp takes its copy of want_.
  bool dirty_ = false;
  std::mutex downMu_;
  std::shared_ptr<DownPC> down_;
  base::TaskGroup tasks_;
  FaultCounter faults_{"rtc: video callback failed"};
  std::mutex retireMu_;  // leaf lock
  std::vector<std::shared_ptr<PeerConnection>> retired_;
};

namespace {
// The peer whose task the current thread runs (Close must not wait for it).
thread_local const VideoPeer::Core* tlVideoCore = nullptr;
}  // namespace

// How long after the start of an access unit a packet is due when `before` payload bytes precede
// it. The first kPaceFreeBytes leave at once and the rest spread evenly over window. With F free
// bytes, a total of 5F and a window of 20 ms, a packet after 3F is due at 20 * 2F / 4F = 10 ms.
base::Duration PaceOffset(size_t total, base::Duration window, size_t before) {
  // Besides the free start, this keeps both unsigned subtractions below from wrapping and the
  // divisor above zero.
  if (before <= kPaceFreeBytes || total <= kPaceFreeBytes) return base::Duration::zero();
  const auto num = static_cast<long double>(before - kPaceFreeBytes);
  const auto den = static_cast<long double>(total - kPaceFreeBytes);
  return base::Duration(static_cast<int64_t>(static_cast<long double>(window.count()) * num / den));
}

UpTrack::UpTrack(uint32_t id, std::shared_ptr<LocalTrack> track, uint16_t seq, uint32_t ts)
    : id_(id), track_(std::move(track)), pkz_(kH264PayloadType, 0, seq, ts) {}

// Packetizes one access unit and sends it, sleeping between packets when it is large. mu_ is held
// through the sleeps, so a second call waits and the packets of two units do not mix.
base::Error UpTrack::WriteAU(std::span<const uint8_t> au, base::Duration dur) {
  std::lock_guard lock(mu_);
  // A missing duration still moves the RTP clock, by 90 ticks, so that two units do not share a
  // timestamp.
  if (dur <= base::Duration::zero()) dur = 1ms;
  const int64_t ns = dur.count();
  // Nanoseconds to 90 kHz ticks, whole seconds apart from the remainder so that the product stays
  // small. 33,333,333 ns gives 2999 ticks, the fraction being cut off.
  const auto advance = static_cast<uint32_t>((ns / 1'000'000'000) * 90000 + (ns % 1'000'000'000) * 90000 / 1'000'000'000);
  const auto pkts = pkz_.Packetize(au, advance);
  size_t total = 0;
  for (const auto& p : pkts) total += p.size() > kRTPHeader ? p.size() - kRTPHeader : 0;
  // At most half the unit's duration, which leaves time before the next one: a 40 ms unit is
  // spread over 20 ms, or over kPaceMaxWindow if that is shorter.
  const base::Duration window = std::min<base::Duration>(dur / 2, kPaceMaxWindow);
  // bound_ is set once an answer covering the track has been applied; until then the caller is not
  // held up by pacing.
  const bool pace = total > kPaceFreeBytes && window > 1ms && bound_.load();
  const base::MonoTime start = std::chrono::steady_clock::now();
  size_t before = 0;
  base::Error first;
  for (const auto& p : pkts) {
    if (pace) {
      // Due times count from the common start, not from the previous packet, so a sleep that runs
      // long does not push back all later packets.
      const base::MonoTime due = start + PaceOffset(total, window, before);
      if (due - std::chrono::steady_clock::now() >= 1ms) std::this_thread::sleep_until(due);
    }
    // A failed packet does not stop the unit: the others are still tried, and the first error is
    // the one returned.
    if (base::Error err = track_->WriteRaw(p); err && !first) first = err;
    before += p.size() > kRTPHeader ? p.size() - kRTPHeader : 0;
  }
  if (first) return first;
  // Counts only units for which no packet failed.
  sent_.fetch_add(1);
  return {};
}

// Reads one packet and checks whether the track now carries another share. The read that notices a
// change returns ErrTrackChanged instead of a length; the new ID is stored first, so the next read
// goes on normally.
base::Result<size_t> VideoTrack::ReadRTP(std::span<uint8_t> buf) {
  auto n = tr_->ReadRTP(buf);
  if (!n.ok()) return n;
  // Asked after the read, which may have blocked while the ID changed, and outside mu_, so ShareID
  // does not wait for a read.
  const std::string now = tr_->ID();
  std::lock_guard lock(mu_);
  if (now == id_) return n;
  id_ = now;
  return ErrTrackChanged;
}

base::Error VideoTrack::RequestKeyframe() { return tr_->RequestKeyframe(); }

base::Error VideoTrack::SetReadDeadline(base::MonoTime t) {
  tr_->SetReadDeadline(t);
  return {};
}

// Goes by the ID last seen by ReadRTP, so a change shows here only once a read has reported it.
std::optional<uint32_t> VideoTrack::ShareID() const {
  std::lock_guard lock(mu_);
  return proto::ParseScreenTrackID(id_);
}

std::shared_ptr<VideoPeer> VideoPeer::NewVideo(VideoConfig cfg) {
  return std::shared_ptr<VideoPeer>(new VideoPeer(std::make_shared<Core>(std::move(cfg))));
}

VideoPeer::Core::Core(VideoConfig cfg) : cfg_(std::move(cfg)) {
  // Zero or a negative value means the default; otherwise WaitGathered would time out at once.
  if (cfg_.GatherTimeout <= base::Duration::zero()) cfg_.GatherTimeout = kDefaultGatherTimeout;
  log_ = cfg_.Logger.handler() ? cfg_.Logger : base::DefaultLogger();
}

VideoPeer::~VideoPeer() { core_->Close(); }

base::Result<std::shared_ptr<UpTrack>> VideoPeer::Publish(uint32_t share) { return core_->Publish(share); }
void VideoPeer::Unpublish(uint32_t share) { core_->Unpublish(share); }
base::Error VideoPeer::NegotiateUp(const base::ContextPtr& ctx, const Exchange& exchange) {
  return core_->NegotiateUp(ctx, exchange);
}
void VideoPeer::ResetUp() { core_->ResetUp(); }
State VideoPeer::UpState() const { return core_->UpState(); }
base::Result<proto::VideoSDP> VideoPeer::HandleDownOffer(const base::ContextPtr& ctx, const proto::VideoSDP& offer) {
  return core_->HandleDownOffer(ctx, offer);
}
State VideoPeer::DownState() const { return core_->DownState(); }
void VideoPeer::Close() { core_->Close(); }
uint64_t VideoPeer::CallbackFaults() const { return core_->faults_.Count(); }

// Runs fn as a task of this peer; false means it did not start. The task holds a reference to
// Core, which is why callers may capture a raw pointer to it.
bool VideoPeer::Core::Go(std::function<void()> fn) {
  return StartTask(tasks_, [self = shared_from_this(), fn = std::move(fn)]() mutable {
    tlVideoCore = self.get();
    fn();
    fn = nullptr;  // what the task holds goes before it counts as ended
    // Cleared only after fn is gone: destroying what fn held may release the owner's last
    // reference and so call Close, which must still see that it runs on this peer's task.
    tlVideoCore = nullptr;
  });
}

// Returns a counted copy, so the connection stays valid for the caller even if it is replaced
// meanwhile.
std::shared_ptr<VideoPeer::UpPC> VideoPeer::Core::Up() const {
  std::lock_guard lock(ptrMu_);
  return up_;
}

std::shared_ptr<VideoPeer::DownPC> VideoPeer::Core::Down() const {
  std::lock_guard lock(ptrMu_);
  return down_;
}

State VideoPeer::Core::UpState() const {
  auto u = Up();
  return u ? fromPC(static_cast<PCState>(u->state.load())) : std::string(kStateNew);
}

State VideoPeer::Core::DownState() const {
  auto d = Down();
  return d ? fromPC(static_cast<PCState>(d->state.load())) : std::string(kStateNew);
}

// Makes the next NegotiateUp do a round even though want_ itself has not changed.
void VideoPeer::Core::MarkDue() {
  std::lock_guard lock(pendMu_);
  dirty_ = true;
}

// Records a new track for share and returns it; nothing is negotiated until NegotiateUp runs.
base::Result<std::shared_ptr<UpTrack>> VideoPeer::Core::Publish(uint32_t share) {
  if (closed_.load()) return ErrPeerClosed;
  auto local = LocalTrack::Create(H264Codec(), proto::ScreenTrackID(share), "voxharbor-screen");
  const uint64_t r = base::RandomUint64();
  // One random number gives both starting points: 0x1122334455667788 yields sequence number 0x7788
  // and timestamp 0x11223344.
  std::shared_ptr<UpTrack> t(new UpTrack(share, std::move(local), static_cast<uint16_t>(r),
                                         static_cast<uint32_t>(r >> 32)));
  std::lock_guard lock(pendMu_);
  want_[share] = t;
  dirty_ = true;
  return t;
}

void VideoPeer::Core::Unpublish(uint32_t share) {
  std::lock_guard lock(pendMu_);
  // An unknown share leaves dirty_ alone, so it causes no negotiation.
  if (want_.erase(share) > 0) dirty_ = true;
}

base::Error VideoPeer::Core::WaitGathered(const base::ContextPtr& ctx, const std::shared_ptr<base::Signal>& gathered) {
  const base::ContextPtr wait = ctx ? ctx : base::Background();
  // The result is the index of the signal that fired: 0 gathering done, 1 peer closed, 2 context
  // ended; a negative value is the timeout.
  const int which = base::Select({gathered.get(), &quit_, &wait->Done()},
                                 base::AddSaturated(std::chrono::steady_clock::now(), cfg_.GatherTimeout));
  if (which == 1) return ErrPeerClosed;
  if (which == 2) return wait->Err();
  if (which < 0) log_.Debug("ICE gathering timed out, using the candidates so far");
  return {};
}

// Repeats rounds until one finds nothing due, so a Publish made during an exchange is served by
// the same call. A lost connection is replaced at most once per call; any other failure is
// returned with the work still marked as due.
base::Error VideoPeer::Core::NegotiateUp(const base::ContextPtr& parent, const Exchange& exchange) {
  auto [ctx, cancel] = base::WithCancel(parent ? parent : base::Background());
  // Ties the context to quit_, so that Close also ends an exchange that honours its context.
  const base::Signal::CallbackId watch = quit_.OnClose(cancel);
  struct Done {
    base::Signal& quit;
    base::Signal::CallbackId id;
    base::CancelFunc cancel;
    ~Done() {
      quit.RemoveOnClose(id);
      cancel();
    }
  } done{quit_, watch, cancel};

  const ClosesRetired after{*this};  // declared first: runs once upMu_ is released
  // Stays locked while exchange runs, so exchange must not call NegotiateUp, ResetUp or Close of
  // this peer on the same thread.
  std::lock_guard lock(upMu_);
  bool retried = false;
  while (!closed_.load()) {
    std::map<uint32_t, std::shared_ptr<UpTrack>> want;
    {
      std::lock_guard pend(pendMu_);
      if (!dirty_) return {};
      // Cleared under the same lock that copies want_: a change made after this point sets it
      // again and gets its own round.
      dirty_ = false;
      want = want_;
    }
    base::Error err = NegotiateUpLocked(ctx, want, exchange);
    // Success is not the end: the next pass returns only if nothing became due meanwhile.
    if (!err) continue;
    auto u = Up();
    const auto st = u ? static_cast<PCState>(u->state.load()) : PCState::kNew;
    const bool dead = st == PCState::kFailed || st == PCState::kClosed;
    // A cancelled context is not retried. ResetUpLocked marks the work as due, without which the
    // next pass would return success having sent nothing.
    if (!retried && !ctx->IsDone() &&
        (base::Is(err, ErrServerDroppedUp) || base::Is(err, kErrPCClosed) || dead)) {
      log_.Info("the server dropped the video up connection, starting a new one", {{"err", err}});
      ResetUpLocked();
      retried = true;
      continue;
    }
    MarkDue();
    return err;
  }
  return ErrPeerClosed;
}

// Replaces a dead connection, drops and adds tracks, then does one offer and answer. After an
// error a connection already stored in up_ stays there with its senders, and the next round
// continues from that.
base::Error VideoPeer::Core::NegotiateUpLocked(const base::ContextPtr& ctx,
                                         const std::map<uint32_t, std::shared_ptr<UpTrack>>& want,
                                         const Exchange& exchange) {
  std::shared_ptr<UpPC> u = Up();
  if (u) {
    const auto st = static_cast<PCState>(u->state.load());
    if (st == PCState::kFailed || st == PCState::kClosed) {
      log_.Info("video up connection is " + std::string(PCStateName(st)) + ", starting a new one",
                {{"shares", want.size()}});
      CloseUpLocked();
      u = nullptr;
    } else if (want.empty()) {
      // With no share left the connection is closed, without an exchange.
      CloseUpLocked();
      return {};
    }
  }
  if (!u) {
    if (want.empty()) return {};
    auto made = NewConn(ScreenPublishRecipe(cfg_.IncludeLoopback, cfg_.InterfaceFilter, cfg_.ServerAddr), &Core::Up,
                        &VideoConfig::OnUpState);
    if (!made.ok()) return made.error();
    u = *made;
    // up_ is set before any offer is made, because WatchState reports only the connection that Up
    // gives.
    std::lock_guard lock(ptrMu_);
    up_ = u;
  }

  for (auto it = u->senders.begin(); it != u->senders.end();) {
    if (want.count(it->first)) {
      ++it;
      continue;
    }
    if (base::Error err = u->pc->RemoveTrack(it->second)) {
      log_.Debug("remove screen track", {{"share", it->first}, {"err", err}});
    }
    // An unpublished track is on no connection any more.
    if (auto t = u->tracks.find(it->first); t != u->tracks.end()) {
      t->second->bound_.store(false);
      u->tracks.erase(t);
    }
    it = u->senders.erase(it);
  }
  for (const auto& [id, t] : want) {
    // Already has a sender from an earlier round.
    if (u->senders.count(id)) continue;
    std::shared_ptr<RtpSender> sender;
    std::shared_ptr<Transceiver> reuse;
    for (const auto& tr : u->pc->Transceivers()) {
      // Finds a video transceiver that an earlier removal left idle. AddTrack can take such a one
      // up again, whereas AddTransceiver adds another media section to the offer each time.
      if (tr->Kind() == MediaKind::kVideo && !tr->Sender() && tr->WantedDirection() == Direction::kInactive) {
        reuse = tr;
        break;
      }
    }
    if (reuse) {
      auto s = u->pc->AddTrack(t->track_);
      if (!s.ok()) return base::Wrap("rtc: add screen track", s.error());
      sender = *s;
    } else {
      auto tr = u->pc->AddTransceiver(MediaKind::kVideo, Direction::kSendOnly, t->track_);
      if (!tr.ok()) return base::Wrap("rtc: add screen track", tr.error());
      sender = (*tr)->Sender();
    }
    u->senders[id] = sender;
    u->tracks[id] = t;
    // Holds the sender itself, so the reader does not depend on the map entry, which may be erased
    // while it runs.
    if (!Go([raw = this, sender, id = id] { raw->KeyframeReader(sender, id); })) {
      log_.Error("rtc: cannot start the keyframe request reader", {{"share", id}});
    }
  }

  // An earlier round may have failed after setting its offer. That offer is then still open and is
  // sent again as it stands, with no new one created.
  const bool reused = u->pc->GetSignalingState() == SignalingState::kHaveLocalOffer;
  if (!reused) {
    auto offer = u->pc->CreateOffer();
    if (!offer.ok()) return base::Wrap("rtc: create video offer", offer.error());
    auto gathered = u->pc->GatheringComplete();
    if (base::Error err = u->pc->SetLocalDescription(*offer)) return base::Wrap("rtc: set local video offer", err);
    if (base::Error err = WaitGathered(ctx, gathered)) return err;
  }
  // Read only after the wait, so that the offer carries the gathered candidates; they are not sent
  // separately.
  auto local = u->pc->LocalDescription();
  if (!local) return kErrNoLocalDescription;
  auto answer = exchange(ctx, proto::VideoSDP{0, "offer", local->sdp});
  if (!answer.ok()) return answer.error();
  // Checked before any parsing: wrong type, empty text and oversized text are all refused.
  if (answer->Type != "answer" || answer->SDP.empty() || answer->SDP.size() > kMaxVideoSDPSize) {
    return kErrInvalidVideoAnswer;
  }
  auto [sdp, dropped] = limitUniqueCandidates(answer->SDP, kMaxVideoUniqueCands);
  if (dropped > 0) {
    log_.Warn("server video answer has too many candidates, ignoring the rest", {{"dropped", dropped}});
  }
  if (base::Error err = u->pc->SetRemoteDescription({"answer", sdp})) return base::Wrap("rtc: set video answer", err);
  // A repeated offer may lack tracks added or dropped since it was made, so another round is
  // marked as due. The tracks become bound only after a round with a fresh offer.
  if (reused) {
    MarkDue();
  } else {
    for (const auto& [id, t] : want) t->bound_.store(true);
  }
  return {};
}

// Turns the RTCP feedback for one sender into OnKeyframeRequest calls, until reading fails.
// Unparsable packets are skipped, and several requests in one packet give one call.
void VideoPeer::Core::KeyframeReader(const std::shared_ptr<RtpSender>& sender, uint32_t id) {
  std::array<uint8_t, kRTCPBuffer> buf;
  for (;;) {
    auto n = sender->ReadRTCP(buf);
    if (!n.ok()) return;
    auto pkts = ParseRTCP(std::span<const uint8_t>(buf.data(), *n));
    if (!pkts.ok()) continue;
    bool wants = false;
    // A compound packet may reach every sender of the connection, so
    // only requests naming this sender's source count.
    const uint32_t ssrc = sender->SSRC();
    for (const auto& p : *pkts) {
      if (const auto* pli = std::get_if<Pli>(&p); pli && pli->mediaSSRC == ssrc) wants = true;
      if (const auto* fir = std::get_if<Fir>(&p)) {
        for (const auto& e : fir->entries) wants = wants || e.ssrc == ssrc;
      }
    }
    if (!wants || !cfg_.OnKeyframeRequest) continue;
    // Requests still queued when the peer closed (from inside this very
    // callback, say) reach no one: the owner may have freed what the
    // callback uses.
    if (closed_.load()) return;
    // An exception is counted and the loop goes on, so one failing callback does not end keyframe
    // requests for this share.
    try {
      cfg_.OnKeyframeRequest(id);
    } catch (...) {
      faults_.Caught(std::current_exception());
    }
  }
}

template <class Conn>
void VideoPeer::Core::WatchState(const std::shared_ptr<Conn>& conn,
                                 std::shared_ptr<Conn> (Core::*current)() const,
                                 std::function<void(const State&)> VideoConfig::*report) {
  // The connection keeps this callback, so strong references here would form a cycle and keep
  // connection and peer alive.
  std::weak_ptr<Conn> weak = conn;
  std::weak_ptr<Core> weakSelf = weak_from_this();
  conn->pc->OnConnectionStateChange([weakSelf, weak, current, report](PCState s) {
    auto self = weakSelf.lock();
    auto c = weak.lock();
    if (!self || !c) return;
    // The new state is stored even when it is not reported, since negotiation reads it. PCState
    // values that fromPC shows as the same text count as no change.
    const int prev = c->state.exchange(static_cast<int>(s));
    if (fromPC(static_cast<PCState>(prev)) == fromPC(s)) return;
    const auto& fn = self->cfg_.*report;
    // A connection that has been replaced may still change state, for instance while closing;
    // those changes do not reach the owner.
    if ((self.get()->*current)() != c || !fn || self->closed_.load()) return;
    try {
      fn(fromPC(s));
    } catch (...) {
      self->faults_.Caught(std::current_exception());
    }
  });
}

template <class Conn>
base::Result<std::shared_ptr<Conn>> VideoPeer::Core::NewConn(base::Result<Recipe> recipe,
                                                             std::shared_ptr<Conn> (Core::*current)() const,
                                                             std::function<void(const State&)> VideoConfig::*report) {
  if (!recipe.ok()) return recipe.error();
  PeerConnectionConfig pcfg;
  pcfg.iceServers = iceServers(cfg_.ICEServers);
  pcfg.policy = ConnectionPolicy{"all", "max-bundle"};
  pcfg.logger = log_;
  auto pc = PeerConnection::Create(std::move(*recipe), std::move(pcfg));
  if (!pc.ok()) return base::Wrap("rtc: new video peer connection", pc.error());
  auto c = std::make_shared<Conn>();
  c->pc = *pc;
  // Watched before anyone else gets the connection, so its first state change is seen too.
  WatchState(c, current, report);
  return c;
}

void VideoPeer::Core::CloseUpLocked() {
  std::shared_ptr<UpPC> u;
  {
    std::lock_guard lock(ptrMu_);
    // Taken out before anything is torn down: from here UpState says new, and the old connection's
    // state changes are no longer reported.
    u = std::move(up_);
    up_ = nullptr;
  }
  if (u) {
    for (auto& [id, s] : u->senders) base::IgnoreError(u->pc->RemoveTrack(s));
    for (auto& [id, t] : u->tracks) t->bound_.store(false);
    u->senders.clear();
    u->tracks.clear();
    // Only queued here, as upMu_ is held; the caller's ClosesRetired does the closing.
    Retire(u->pc);
  }
  std::lock_guard pend(pendMu_);
  for (auto& [id, t] : want_) t->bound_.store(false);
}

void VideoPeer::Core::ResetUpLocked() {
  CloseUpLocked();
  MarkDue();
}

void VideoPeer::Core::ResetUp() {
  const ClosesRetired after{*this};
  std::lock_guard lock(upMu_);
  ResetUpLocked();
}

// Applies the server's offer and returns the answer once candidates are gathered. After an error
// past the creation of a connection, down_ keeps it, and a later offer with the same identity
// tries it again.
base::Result<proto::VideoSDP> VideoPeer::Core::HandleDownOffer(const base::ContextPtr& ctx, const proto::VideoSDP& offer) {
  if (offer.Type != "offer" || offer.SDP.empty() || offer.SDP.size() > kMaxVideoSDPSize) {
    return kErrInvalidVideoOffer;
  }
  const ClosesRetired after{*this};  // declared first: runs once downMu_ is released
  std::lock_guard neg(downMu_);
  if (closed_.load()) return ErrPeerClosed;
  auto [sdp, dropped] = limitUniqueCandidates(offer.SDP, kMaxVideoUniqueCands);
  if (dropped > 0) {
    log_.Warn("server video offer has too many candidates, ignoring the rest", {{"dropped", dropped}});
  }
  auto [session, fp] = sdpIdentity(sdp);
  const SessionDescriptionText remote{"offer", sdp};
  std::shared_ptr<DownPC> d = Down();
  bool renegotiated = false;
  // The same session and fingerprint mean the offer continues this connection. Any other pair, a
  // dead connection or a failed renegotiation leads to a new one.
  if (d && d->session == session && d->fp == fp) {
    const auto st = static_cast<PCState>(d->state.load());
    if (st != PCState::kFailed && st != PCState::kClosed) {
      if (base::Error err = d->pc->SetRemoteDescription(remote)) {
        log_.Warn("video renegotiation failed, recreating the connection", {{"err", err}});
      } else {
        renegotiated = true;
      }
    }
  }
  if (!renegotiated) {
    if (d) {
      {
        // Cleared before the replacement is built, so if that fails DownState says new instead of
        // showing the retired connection.
        std::lock_guard lock(ptrMu_);
        down_ = nullptr;
      }
      Retire(d->pc);
    }
    auto made = NewConn(ScreenWatchRecipe(cfg_.IncludeLoopback, cfg_.InterfaceFilter, cfg_.ServerAddr), &Core::Down,
                        &VideoConfig::OnDownState);
    if (!made.ok()) return made.error();
    d = *made;
    d->session = session;
    d->fp = fp;
    // Must come before SetRemoteDescription, which can announce tracks as soon as it is applied.
    WatchTracks(d);
    {
      std::lock_guard lock(ptrMu_);
      down_ = d;
    }
    if (base::Error err = d->pc->SetRemoteDescription(remote)) return base::Wrap("rtc: set video offer", err);
  }
  auto answer = d->pc->CreateAnswer();
  if (!answer.ok()) return base::Wrap("rtc: create video answer", answer.error());
  auto gathered = d->pc->GatheringComplete();
  if (base::Error err = d->pc->SetLocalDescription(*answer)) return base::Wrap("rtc: set local video answer", err);
  if (base::Error err = WaitGathered(ctx, gathered)) return err;
  auto local = d->pc->LocalDescription();
  if (!local) return kErrNoLocalDescription;
  // Gen is copied from the offer, tying the answer to it.
  return proto::VideoSDP{offer.Gen, "answer", local->sdp};
}

void VideoPeer::Core::WatchTracks(const std::shared_ptr<DownPC>& d) {
  std::weak_ptr<DownPC> weak = d;
  std::weak_ptr<Core> weakSelf = weak_from_this();
  d->pc->OnTrack([weakSelf, weak](std::shared_ptr<RemoteTrack> track, std::shared_ptr<RtpReceiver>) {
    auto self = weakSelf.lock();
    auto d = weak.lock();
    if (!self || !d || track->Kind() != MediaKind::kVideo) return;
    // The handler chain reads the server's RTCP; no RTCP reader runs here.
    std::shared_ptr<VideoTrack> vt(new VideoTrack(track, d->pc, track->ID()));
    bool started;
    // Each track gets its own task, so the owner's OnTrack may block on reads without holding up
    // the connection's callback.
    if (self->cfg_.OnTrack) {
      started = self->Go([raw = self.get(), vt] {
        if (raw->closed_.load()) return;
        try {
          raw->cfg_.OnTrack(vt);
        } catch (...) {
          raw->faults_.Caught(std::current_exception());
        }
      });
    } else {
      // With no handler the packets are still read and thrown away. One too large for the buffer
      // is skipped; any other error ends the task.
      started = self->Go([track] {
        std::vector<uint8_t> buf(kDiscardBuffer);
        for (;;) {
          auto n = track->ReadRTP(buf);
          if (!n.ok() && !base::Is(n.error(), kErrBufferTooSmall)) return;
        }
      });
    }
    if (!started) self->log_.Error("rtc: cannot start the video track task");
  });
}

void VideoPeer::Core::Close() {
  if (closed_.exchange(true)) {
    // Closed before, perhaps from inside a callback that could not wait for
    // its own task: a call from outside still waits, so no callback runs
    // once the owner's Close or last reference has returned.
    if (tlVideoCore != this) tasks_.Wait();
    return;
  }
  // Before taking upMu_: a running NegotiateUp holds that lock and may be waiting for candidates
  // or an answer, and this signal is what makes it let go.
  quit_.Close();
  {
    std::lock_guard lock(upMu_);
    std::shared_ptr<UpPC> u;
    {
      std::lock_guard p(ptrMu_);
      u = std::move(up_);
      up_ = nullptr;
    }
    if (u) {
      for (auto& [id, s] : u->senders) base::IgnoreError(u->pc->RemoveTrack(s));
      Retire(u->pc);
    }
  }
  // upMu_ is free again here, so a state callback waiting for it can finish and the closing does
  // not deadlock.
  CloseRetired();
  std::shared_ptr<DownPC> d;
  {
    std::lock_guard lock(downMu_);
    std::lock_guard p(ptrMu_);
    d = std::move(down_);
    down_ = nullptr;
  }
  // Closed outside both locks for the same reason; this also ends the reads of the track tasks
  // before they are waited for.
  if (d) base::IgnoreError(d->pc->Close());
  tasks_.Close();
  // From inside one of the peer's own tasks (an OnTrack, a keyframe
  // request) there is no waiting for that task; the others end on their
  // own and hold the state.
  if (tlVideoCore != this) tasks_.Wait();
}

}  // namespace voxharbor::rtc
