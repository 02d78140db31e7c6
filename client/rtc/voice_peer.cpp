/*
 * Runs one side of a voice call over a WebRTC peer connection: it answers the server's offers,
 * sends queued audio frames as RTP and hands received packets to a callback. An offer creates or
 * reuses a connection record, which becomes the current one. The send loop, the candidate path and
 * the statistics then look that record up for themselves, so a replacement takes effect without
 * restarting the loop. Each accepted audio track gets its own read loop. State changes are queued
 * under a lock and told without one. Closing first wakes all waits, then closes the connection,
 * then waits for the tasks.
 */
#include "client/rtc/voice_peer.h"

#include <array>
#include <deque>
#include <thread>

#include "base/random.h"
#include "base/task_group.h"
#include "client/rtc/internal/fault_counter.h"
#include "client/rtc/internal/frame_queue.h"
#include "client/rtc/internal/task_start.h"
#include "client/rtc/media/rtp.h"
#include "client/rtc/media/stats.h"
#include "client/rtc/peer_connection.h"
#include "proto/audio_meta.h"

namespace voxharbor::rtc {

using namespace std::chrono_literals;

const base::Error ErrPeerClosed = base::NewError("rtc: peer closed");
const base::Error kErrInvalidOffer = base::NewError("rtc: invalid offer");
const base::Error kErrNoLocalDescription = base::NewError("rtc: no local description");
const base::Error kErrCandidateTooLong = base::NewError("rtc: candidate too long");
const base::Error kErrNoPeerConnection = base::NewError("rtc: no peer connection");
const base::Error kErrTooManyCandidates = base::NewError("rtc: too many remote candidates");

namespace {

// The reported texts by index; lastState_ holds an index so that it can be
// read without a lock.
constexpr std::array<std::string_view, 6> kStates = {kStateNew,          kStateConnecting, kStateConnected,
                                                     kStateDisconnected, kStateFailed,     kStateClosed};

// An unknown text maps to index 0, the "new" state, so the result is a valid index into kStates.
int StateIndex(std::string_view s) {
  for (size_t i = 0; i < kStates.size(); ++i) {
    if (kStates[i] == s) return static_cast<int>(i);
  }
  return 0;
}

constexpr int64_t kRate = 48000;

// FrameDuration: samples at 48 kHz as a duration.
base::Duration FrameDuration(int samples) {
  // Multiplying before dividing keeps the fraction of a second: 960 samples give 960 *
  // 1'000'000'000 / 48000 = 20'000'000 ns, or 20 ms.
  return base::Duration(static_cast<int64_t>(samples) * 1'000'000'000 / kRate);
}

// GapSamples: a duration in whole 48 kHz samples, without overflowing on
// long gaps (the result wraps with the 32-bit timestamp anyway).
uint64_t GapSamples(base::Duration gap) {
  // Whole seconds and the remainder are scaled apart, because ns * 48000 in one step would leave
  // int64 after about 53 hours. For 1.5 s, secs is 1 and rest is 500'000'000, giving 48000 + 24000
  // = 72000 samples. The caller passes only positive gaps.
  const int64_t ns = gap.count();
  const int64_t secs = ns / 1'000'000'000;
  const int64_t rest = ns % 1'000'000'000;
  return static_cast<uint64_t>(secs) * kRate + static_cast<uint64_t>(rest * kRate / 1'000'000'000);
}

// A packet larger than this makes ReadRTP fail with kErrBufferTooSmall; ReadLoop passes over it
// and goes on.
constexpr size_t kReadBuffer = 1500;

}  // namespace

// Conn: one peer connection and what we learnt of it.
struct Peer::Conn {
  // Counts from 1, so Stats can use 0 for "no connection" and notice when its measuring window
  // belongs to another connection.
  uint64_t id = 0;
  std::shared_ptr<PeerConnection> pc;
  std::shared_ptr<LocalTrack> track;
  std::shared_ptr<RtpSender> sender;
  std::shared_ptr<StatsReader> stats;
  // Set once in NewPC. An offer that matches both is treated as a renegotiation of this
  // connection; otherwise the connection is replaced.
  std::string session, fingerprint;
  // Zero means not known yet. These are atomics because negotiation and the track callback write
  // them while the loops and Stats read them without a lock.
  std::atomic<uint32_t> upExt{0}, downExt{0}, inSSRC{0};
  uint32_t outSSRC = 0;
  // Gates sending: WriteFrame and WriteMarker drop their packet while this is false.
  std::atomic<bool> connected{false};
  std::atomic<int32_t> remoteCands{0};
};

// Core: everything of the peer. The peer's tasks hold it strongly and the
// connections' callbacks weakly, so the Peer handle may go (and close it)
// from any thread, also from inside a callback.
struct Peer::Core : std::enable_shared_from_this<Peer::Core> {
  explicit Core(Config cfg);

  base::Result<proto::SDP> HandleOffer(const base::ContextPtr& ctx, const proto::SDP& offer);
  base::Result<proto::SDP> HandleOfferLocked(const base::ContextPtr& ctx, const proto::SDP& offer);
  base::Error AddCandidate(const proto::ICECandidate& cand);
  void SendFrame(Frame f);
  rtc::State State() const;
  PeerStats Stats();
  base::Error Close();

  void SendLoop();
  void WriteFrame(const Frame& f);
  void WriteMarker(const Frame& ending);
  void ReadLoop(const std::shared_ptr<Conn>& c, const std::shared_ptr<RemoteTrack>& track);
  base::Result<std::shared_ptr<Conn>> NewPC(std::string session, std::string fingerprint);
  void ClosePC(const std::shared_ptr<Conn>& c);
  void LearnExtensions(Conn& c);
  void ReportState(const Conn* c, std::string_view state);
  void FlushReports();
  void SetCur(std::shared_ptr<Conn> c);
  std::shared_ptr<Conn> Cur() const;
  bool Go(std::function<void()> fn);
  void SendPacket(Conn& c, RtpPacket& pkt);

  Config cfg_;
  base::Logger log_;
  // Serialises negotiation and is held through the wait for ICE gathering. Where locks nest, the
  // order is negMu_, then stateMu_, then curMu_; taking them the other way round could deadlock.
  std::mutex negMu_;
  mutable std::mutex curMu_;
  // Null before the first offer, after a replacement could not be created, and after Close. Take a
  // copy through Cur() and work on that, so the record outlives a concurrent swap.
  std::shared_ptr<Conn> cur_;
  std::atomic<bool> closed_{false};
  uint64_t nextID_ = 0;  // under negMu_
  std::vector<std::shared_ptr<Conn>> retired_;  // replaced, to close after negMu_; under negMu_
  // State reports: queued in order under stateMu_, delivered by one
  // thread at a time with no lock held (FlushReports).
  std::mutex stateMu_;
  std::atomic<int> lastState_{0};  // index into the state texts
  std::deque<int> reports_;
  // True while some thread is inside the delivery loop of FlushReports; guarded by stateMu_.
  bool reporting_ = false;
  FrameQueue frames_;
  std::atomic<uint64_t> dropped_{0};
  // Closed by Close to release a HandleOffer that is waiting for gathering with negMu_ held.
  base::Signal quit_;
  base::TaskGroup tasks_;
  FaultCounter faults_{"rtc: voice callback failed"};
  // The send loop's own.
  uint16_t seq_ = 0;
  uint32_t ts_ = 0;
  // When the sample after the last frame would have been captured; zero until the first frame.
  // WriteFrame measures silence from here.
  base::MonoTime nextWall_{};
  std::atomic<uint64_t> bytesSent_{0}, bytesRecv_{0}, pktsSent_{0}, pktsRecv_{0}, skipped_{0};
  // The counters at the start of the current measuring interval, together with the results of the
  // last finished one. Guarded by statsMu_.
  struct Window {
    base::MonoTime at{};
    uint64_t pc = 0;
    uint64_t bytesSent = 0, bytesRecv = 0;
    int64_t lost = 0;
    uint64_t recv = 0;
    int64_t rateUp = 0, rateDown = 0;
    double lossPct = 0;
  };
  std::mutex statsMu_;
  Window win_;
};

namespace {
// The peer whose task the current thread runs (Close must not wait for it).
thread_local const Peer::Core* tlVoiceCore = nullptr;
}  // namespace

// The loop is started here and not in the constructor because Go calls shared_from_this, which
// needs a shared_ptr that already owns the Core. The raw pointer in the task is enough, since Go's
// wrapper holds the Core for as long as the task runs.
std::shared_ptr<Peer> Peer::New(Config cfg) {
  auto core = std::make_shared<Core>(std::move(cfg));
  if (!core->Go([raw = core.get()] { raw->SendLoop(); })) {
    // New never fails: without the send loop frames stay unsent, and Close
    // does not wait for a loop that never ran.
    core->log_.Error("rtc: cannot start the voice send loop");
  }
  return std::shared_ptr<Peer>(new Peer(std::move(core)));
}

// frames_ is sized from cfg_, which works because cfg_ is declared before it. The default is
// applied there and again in the body, so that cfg_ agrees with the queue.
Peer::Core::Core(Config cfg)
    : cfg_(std::move(cfg)),
      frames_(static_cast<size_t>(cfg_.SendQueue > 0 ? cfg_.SendQueue : kDefaultSendQueue)) {
  if (cfg_.SendQueue <= 0) cfg_.SendQueue = kDefaultSendQueue;
  if (cfg_.GatherTimeout <= base::Duration::zero()) cfg_.GatherTimeout = kDefaultGatherTimeout;
  log_ = cfg_.Logger.handler() ? cfg_.Logger : base::DefaultLogger();
  // One random draw gives both RTP starting points: the low 16 bits the sequence number, the high
  // 32 bits the timestamp.
  const uint64_t r = base::RandomUint64();
  seq_ = static_cast<uint16_t>(r);
  ts_ = static_cast<uint32_t>(r >> 32);
}

Peer::~Peer() { base::IgnoreError(core_->Close()); }

base::Result<proto::SDP> Peer::HandleOffer(const base::ContextPtr& ctx, const proto::SDP& offer) {
  // The state is held for the call: an OnState told from here may drop
  // the last handle.
  std::shared_ptr<Core> core = core_;
  return core->HandleOffer(ctx, offer);
}
base::Error Peer::AddCandidate(const proto::ICECandidate& cand) { return core_->AddCandidate(cand); }
void Peer::SendFrame(Frame f) { core_->SendFrame(std::move(f)); }
State Peer::State() const { return core_->State(); }
PeerStats Peer::Stats() { return core_->Stats(); }
base::Error Peer::Close() { return core_->Close(); }

void Peer::Core::SetCur(std::shared_ptr<Conn> c) {
  std::lock_guard lock(curMu_);
  cur_ = std::move(c);
}

std::shared_ptr<Peer::Conn> Peer::Core::Cur() const {
  std::lock_guard lock(curMu_);
  return cur_;
}

// Runs fn as a task of this peer and returns false if it could not be started. The thread is
// marked with this Core while fn runs and while its captures are released, which is how Close
// recognises a call from one of the peer's own tasks.
bool Peer::Core::Go(std::function<void()> fn) {
  return StartTask(tasks_, [self = shared_from_this(), fn = std::move(fn)]() mutable {
    tlVoiceCore = self.get();
    fn();
    fn = nullptr;  // what the task holds goes before it counts as ended
    tlVoiceCore = nullptr;
  });
}

State Peer::Core::State() const { return std::string(kStates[static_cast<size_t>(lastState_.load())]); }

// Queues a state for FlushReports, which the caller must run afterwards without holding locks. A
// report from a connection that is no longer current is dropped, so a replaced one cannot
// overwrite its successor's state. Repeats are dropped too: on the very first offer lastState_ is
// already 0, so "new" is not told.
void Peer::Core::ReportState(const Conn* c, std::string_view state) {
  std::lock_guard lock(stateMu_);
  if (Cur().get() != c) return;
  const int idx = StateIndex(state);
  if (idx == lastState_.load()) return;
  lastState_.store(idx);
  reports_.push_back(idx);
}

// Any thread may call this, but one at a time delivers. If OnState itself leads to another report,
// the inner call returns at once and the outer loop tells that report next, which keeps the order
// and avoids recursion.
void Peer::Core::FlushReports() {
  {
    std::lock_guard lock(stateMu_);
    if (reporting_) return;  // the thread reporting now delivers these too, in order
    reporting_ = true;
  }
  for (;;) {
    int idx;
    {
      std::lock_guard lock(stateMu_);
      // The empty check and clearing reporting_ share one lock. Apart, a report queued in between
      // could find reporting_ still true and be left with nobody to deliver it.
      if (reports_.empty()) {
        reporting_ = false;
        return;
      }
      idx = reports_.front();
      reports_.pop_front();
    }
    if (!cfg_.OnState || closed_.load()) continue;  // nothing is told after a close
    // An exception leaving this loop would keep reporting_ true, and no later state would be told.
    try {
      cfg_.OnState(std::string(kStates[static_cast<size_t>(idx)]));
    } catch (...) {
      faults_.Caught(std::current_exception());
    }
  }
}

base::Result<proto::SDP> Peer::Core::HandleOffer(const base::ContextPtr& ctx, const proto::SDP& offer) {
  if (offer.Type != "offer" || offer.SDP.empty() || offer.SDP.size() > kMaxOfferSize) {
    return kErrInvalidOffer;
  }
  base::Result<proto::SDP> out = kErrInvalidOffer;
  std::vector<std::shared_ptr<Conn>> retired;
  {
    std::lock_guard neg(negMu_);
    out = HandleOfferLocked(ctx, offer);
    retired.swap(retired_);
  }
  for (const auto& c : retired) ClosePC(c);
  // The "new" report was queued under negMu_; it is told with no lock held.
  FlushReports();
  return out;
}

// Needs negMu_ held. It leaves a replaced connection in retired_ for HandleOffer to close, also
// when it returns an error.
base::Result<proto::SDP> Peer::Core::HandleOfferLocked(const base::ContextPtr& ctx, const proto::SDP& offer) {
  // Checked under negMu_, and Close sets closed_ before it takes that lock. So either this call
  // sees the flag, or Close finds the new connection in cur_ and closes it.
  if (closed_.load()) return ErrPeerClosed;

  auto [sdp, dropped] = limitSDPCandidates(offer.SDP, kMaxVoiceOfferCandidates);
  if (dropped > 0) {
    log_.Warn("server offer has too many candidates, ignoring the rest", {{"dropped", dropped}});
  }
  auto [session, fingerprint] = sdpIdentity(sdp);
  const SessionDescriptionText remote{"offer", sdp};

  std::shared_ptr<Conn> c = Cur();
  bool renegotiated = false;
  // The same session and fingerprint keep the connection, unless it has failed or closed. If
  // applying the offer to it fails, control falls through and a new connection is built from the
  // same offer.
  if (c && c->session == session && c->fingerprint == fingerprint) {
    const PCState st = c->pc->ConnectionState();
    if (st != PCState::kFailed && st != PCState::kClosed) {
      if (base::Error err = c->pc->SetRemoteDescription(remote)) {
        log_.Warn("renegotiation failed, recreating peer connection", {{"err", err}});
      } else {
        renegotiated = true;
      }
    }
  }
  if (!renegotiated) {
    if (c) {
      // Cleared before the new one is made, so late reports from the old connection are ignored
      // and, should NewPC fail, no candidate or frame reaches it.
      SetCur(nullptr);
      // Closed once negMu_ is released: closing waits for the connection's
      // callbacks, and an OnState there may be waiting for negMu_.
      c->connected.store(false);
      retired_.push_back(c);
    }
    auto made = NewPC(session, fingerprint);
    if (!made.ok()) return made.error();
    c = *made;
    // Must come before ReportState, which drops reports of a connection that is not current, and
    // before the offer is applied, so that state changes this causes are accepted.
    SetCur(c);
    ReportState(c.get(), kStateNew);
    if (base::Error err = c->pc->SetRemoteDescription(remote)) {
      return base::Wrap("rtc: set remote description", err);
    }
  }

  auto answer = c->pc->CreateAnswer();
  if (!answer.ok()) return base::Wrap("rtc: create answer", answer.error());
  // Fetched before SetLocalDescription, which starts the gathering, so that its completion is not
  // missed.
  std::shared_ptr<base::Signal> gathered = c->pc->GatheringComplete();
  if (base::Error err = c->pc->SetLocalDescription(*answer)) {
    return base::Wrap("rtc: set local description", err);
  }

  const base::ContextPtr wait = ctx ? ctx : base::Background();
  // The result is the position in the list: 0 for gathered, 1 for a closing peer, 2 for a
  // cancelled context. A negative value is the timeout, which is no error: the answer goes out
  // with what was found.
  const int which = base::Select({gathered.get(), &quit_, &wait->Done()},
                                 base::AddSaturated(std::chrono::steady_clock::now(), cfg_.GatherTimeout));
  if (which == 1) return ErrPeerClosed;
  if (which == 2) return wait->Err();
  if (which < 0) log_.Debug("ICE gathering timed out, answering with candidates so far");

  LearnExtensions(*c);
  // Read again after the wait because the description made by CreateAnswer predates gathering and
  // lacks the candidates found since.
  auto local = c->pc->LocalDescription();
  if (!local) return kErrNoLocalDescription;
  return proto::SDP{"answer", local->sdp};
}

// Builds a connection with its outgoing Opus track and callbacks, but does not make it current;
// the caller does that. Needs negMu_ held for nextID_.
base::Result<std::shared_ptr<Peer::Conn>> Peer::Core::NewPC(std::string session, std::string fingerprint) {
  std::shared_ptr<StatsReader> statsSlot;
  // The callback writes to a local by reference, so it has to run before c->stats is filled below
  // and must not run once NewPC has returned.
  auto recipe = VoiceRecipe(cfg_.IncludeLoopback, cfg_.InterfaceFilter, cfg_.ServerAddr,
                            [&statsSlot](std::shared_ptr<StatsReader> r) { statsSlot = std::move(r); });
  if (!recipe.ok()) return recipe.error();
  PeerConnectionConfig pcfg;
  pcfg.iceServers = iceServers(cfg_.ICEServers);
  pcfg.policy = ConnectionPolicy{"all", "max-bundle"};
  pcfg.logger = log_;
  pcfg.extraHandlers = cfg_.ExtraHandlers;
  auto pc = PeerConnection::Create(std::move(*recipe), std::move(pcfg));
  if (!pc.ok()) return base::Wrap("rtc: new peer connection", pc.error());

  auto track = LocalTrack::Create(OpusCodec(), "audio", "voxharbor");
  auto sender = (*pc)->AddTrack(track);
  if (!sender.ok()) {
    base::IgnoreError((*pc)->Close());
    return base::Wrap("rtc: add track", sender.error());
  }

  auto c = std::make_shared<Conn>();
  c->id = ++nextID_;
  c->pc = *pc;
  c->track = track;
  c->sender = *sender;
  c->stats = statsSlot;
  c->session = std::move(session);
  c->fingerprint = std::move(fingerprint);
  c->outSSRC = c->sender->SSRC();


  // The connection's callbacks hold the record and the peer weakly: the
  // peer owns the connection, and the record owns the callbacks.
  std::weak_ptr<Conn> weak = c;
  std::weak_ptr<Core> weakSelf = weak_from_this();
  c->pc->OnConnectionStateChange([weakSelf, weak](PCState s) {
    auto self = weakSelf.lock();
    auto c = weak.lock();
    if (!self || !c) return;
    const rtc::State st = fromPC(s);
    // Set before the report, so that when OnState hears "connected", frames are already let
    // through.
    c->connected.store(st == kStateConnected);
    self->ReportState(c.get(), st);
    self->FlushReports();
  });
  c->pc->OnTrack([weakSelf, weak](std::shared_ptr<RemoteTrack> track, std::shared_ptr<RtpReceiver>) {
    auto self = weakSelf.lock();
    auto c = weak.lock();
    if (!self || !c || track->Kind() != MediaKind::kAudio) return;
    c->inSSRC.store(track->SSRC());
    self->LearnExtensions(*c);
    // The handler chain reads the server's RTCP (reports, statistics);
    // nothing here needs it raw, so no RTCP reader runs.
    if (!self->Go([raw = self.get(), c, track] { raw->ReadLoop(c, track); })) {
      self->log_.Error("rtc: cannot start the voice read loop");
    }
  });
  return c;
}

void Peer::Core::ClosePC(const std::shared_ptr<Conn>& c) {
  c->connected.store(false);
  if (base::Error err = c->pc->Close()) log_.Debug("close peer connection", {{"err", err}});
}

// Called after negotiation and again when a track arrives. An id of 0 means not found and does not
// replace one learnt earlier.
void Peer::Core::LearnExtensions(Conn& c) {
  if (uint16_t id = c.sender->ExtensionID(kAudioMetaURI)) c.upExt.store(id);
  for (const auto& tr : c.pc->Transceivers()) {
    if (auto rx = tr->Receiver()) {
      if (uint16_t id = rx->ExtensionID(kAudioMetaURI)) c.downExt.store(id);
    }
  }
}

// Does not take negMu_, so candidates can be added while HandleOffer waits for gathering.
base::Error Peer::Core::AddCandidate(const proto::ICECandidate& cand) {
  if (cand.Candidate.size() > kMaxCandidateLen || (cand.SDPMid && cand.SDPMid->size() > kMaxCandidateMidLen)) {
    return kErrCandidateTooLong;
  }
  std::shared_ptr<Conn> c = Cur();
  if (!c) return kErrNoPeerConnection;
  if (c->remoteCands.load() >= kMaxRemoteCandidates) return kErrTooManyCandidates;
  // Counted before the attempt, so candidates the connection refuses use up the limit too. The
  // count belongs to the connection and starts at zero with a new one.
  c->remoteCands.fetch_add(1);
  return c->pc->AddICECandidate(cand.Candidate, cand.SDPMid, cand.SDPMLineIndex);
}

void Peer::Core::SendFrame(Frame f) {
  if (closed_.load()) return;
  // A full queue gives up its oldest frame for the new one.
  if (frames_.Put(std::move(f))) dropped_.fetch_add(1);
}

// Sends frames as they come and repeats the end of a talk, in case the packet that carried it is
// lost. After a last frame of 960 samples, markers follow about 20 ms and 40 ms later, unless a
// new frame arrives first and cancels them.
void Peer::Core::SendLoop() {
  int due = 0;  // end markers still to send
  Frame ending;
  base::MonoTime timer = base::kNoDeadline;
  for (;;) {
    FrameQueue::Next next = frames_.Wait(timer);
    if (next.closed) return;
    if (std::optional<Frame>& f = next.frame) {
      // Written before the std::move below empties the frame.
      WriteFrame(*f);
      due = 0;
      timer = base::kNoDeadline;
      if (f->TalkEnd && f->Samples > 0) {
        ending = std::move(*f);
        ending.Payload.clear();
        due = 2;
        timer = std::chrono::steady_clock::now() + FrameDuration(ending.Samples);
      }
      continue;
    }
    timer = base::kNoDeadline;
    if (due > 0) {
      WriteMarker(ending);
      if (--due > 0) timer = std::chrono::steady_clock::now() + FrameDuration(ending.Samples);
    }
  }
}

void Peer::Core::SendPacket(Conn& c, RtpPacket& pkt) {
  pkt.payloadType = kOpusPayloadType;
  const std::vector<uint8_t> bytes = MarshalRTP(pkt);
  if (base::Error err = c.track->WriteRaw(bytes)) {
    log_.Debug("write rtp", {{"err", err}});
    return;
  }
  // Counted only after a successful write; bytes are those of the marshalled packet, header
  // included.
  pktsSent_.fetch_add(1);
  bytesSent_.fetch_add(bytes.size());
}

// Advances sequence and timestamp even when there is no connection to send on, so the stream's
// clock keeps running. A frame without samples or payload is ignored and changes neither.
void Peer::Core::WriteFrame(const Frame& f) {
  if (f.Samples <= 0 || f.Payload.empty()) return;
  const base::MonoTime captured =
      f.Captured == base::MonoTime{} ? std::chrono::steady_clock::now() : f.Captured;
  // Silence between talks is added to the timestamp only at a talk start. If a 20 ms frame was
  // captured at 0 and the next talk starts at 1.02 s, the gap is 1 s and ts_ grows by 48000. A
  // capture time at or before nextWall_ adds nothing.
  if (f.TalkStart && nextWall_ != base::MonoTime{} && captured > nextWall_) {
    ts_ += static_cast<uint32_t>(GapSamples(captured - nextWall_));
  }
  const uint32_t ts = ts_;
  ts_ += static_cast<uint32_t>(f.Samples);
  nextWall_ = captured + FrameDuration(f.Samples);
  const uint16_t seq = seq_++;

  std::shared_ptr<Conn> c = Cur();
  if (!c || !c->connected.load()) return;
  RtpPacket pkt;
  pkt.marker = f.TalkStart;
  pkt.sequence = seq;
  pkt.timestamp = ts;
  if (const uint32_t ext = c->upExt.load()) {
    uint8_t flags = 0;
    if (f.Whisper) flags |= proto::kMetaWhisper;
    if (f.TalkStart) flags |= proto::kMetaTalkStart;
    if (f.TalkEnd) flags |= proto::kMetaTalkEnd;
    std::vector<uint8_t> meta;
    proto::AppendUpMeta(meta, flags, f.WhisperList);
    pkt.SetExtension(static_cast<uint8_t>(ext), std::move(meta));
  }
  pkt.payload = f.Payload;
  SendPacket(*c, pkt);
}

void Peer::Core::WriteMarker(const Frame& ending) {
  const uint16_t seq = seq_++;
  std::shared_ptr<Conn> c = Cur();
  if (!c || !c->connected.load()) return;
  const uint32_t ext = c->upExt.load();
  // The marker has no payload, so without the extension it would tell the receiver nothing.
  if (ext == 0) return;
  RtpPacket pkt;
  pkt.sequence = seq;
  // ts_ already points just past the last frame and is not advanced here, so both markers of one
  // ending carry the same timestamp.
  pkt.timestamp = ts_;
  std::vector<uint8_t> meta;
  proto::AppendUpMeta(meta, proto::kMetaTalkEnd | (ending.Whisper ? proto::kMetaWhisper : 0), ending.WhisperList);
  pkt.SetExtension(static_cast<uint8_t>(ext), std::move(meta));
  SendPacket(*c, pkt);
}

// Ends on any read error other than a packet too large for the buffer. Received packets and bytes
// are counted before parsing, so they include the skipped ones.
void Peer::Core::ReadLoop(const std::shared_ptr<Conn>& c, const std::shared_ptr<RemoteTrack>& track) {
  std::vector<uint8_t> buf(kReadBuffer);
  for (;;) {
    auto n = track->ReadRTP(buf);
    if (!n.ok()) {
      if (base::Is(n.error(), kErrBufferTooSmall)) continue;  // that packet was dropped
      return;
    }
    bytesRecv_.fetch_add(*n);
    pktsRecv_.fetch_add(1);
    auto pkt = ParseRTP(std::span<const uint8_t>(buf.data(), *n));
    const uint32_t ext = c->downExt.load();
    if (!pkt.ok() || ext == 0) {
      skipped_.fetch_add(1);
      continue;
    }
    const RtpExtension* e = pkt->Extension(static_cast<uint8_t>(ext));
    auto meta = proto::ParseDownMeta(e ? std::span<const uint8_t>(e->data) : std::span<const uint8_t>());
    // An empty payload is accepted only with the talk end flag, as in an end marker. Without an
    // OnPacket callback, packets are still read and counted as skipped.
    if (!meta.ok() || (pkt->payload.empty() && !(meta->Flags & proto::kMetaTalkEnd)) || !cfg_.OnPacket) {
      skipped_.fetch_add(1);
      continue;
    }
    Packet out;
    out.Speaker = meta->Speaker;
    out.Seq = meta->Seq;
    // Speaker, sequence and time come from the server's metadata and not from the RTP header.
    out.Timestamp = meta->TS;
    out.Payload = std::move(pkt->payload);
    out.TalkStart = (meta->Flags & proto::kMetaTalkStart) != 0;
    out.TalkEnd = (meta->Flags & proto::kMetaTalkEnd) != 0;
    out.Whisper = (meta->Flags & proto::kMetaWhisper) != 0;
    out.Arrival = std::chrono::steady_clock::now();
    // Packets already queued when the peer was closed (from inside an
    // OnPacket, which Close cannot wait for) are not handed out.
    if (closed_.load()) return;
    try {
      cfg_.OnPacket(std::move(out));
    } catch (...) {
      faults_.Caught(std::current_exception());
    }
  }
}

PeerStats Peer::Core::Stats() {
  PeerStats s;
  s.State = State();
  s.PacketsSent = pktsSent_.load();
  s.PacketsReceived = pktsRecv_.load();
  s.BytesSent = bytesSent_.load();
  s.BytesReceived = bytesRecv_.load();
  s.FramesDropped = dropped_.load();
  s.PacketsSkipped = skipped_.load();
  s.CallbackFaults = faults_.Count();

  int64_t lost = 0;
  uint64_t recv = 0;
  uint64_t pcID = 0;
  // A counter that cannot be read stays 0 here, as when there is no connection or no inbound
  // stream is known yet.
  if (std::shared_ptr<Conn> c = Cur()) {
    pcID = c->id;
    if (c->stats) {
      if (const uint32_t in = c->inSSRC.load()) {
        if (auto st = c->stats->Inbound(in)) {
          s.JitterMs = st->jitterSeconds * 1000.0;
          lost = st->packetsLost;
          recv = st->packetsReceived;
        }
      }
      if (c->outSSRC != 0) {
        if (auto st = c->stats->Outbound(c->outSSRC)) {
          if (s.RTT == base::Duration::zero()) s.RTT = st->rtt;
          s.LossUpPct = 100.0 * st->fractionLost;
        }
      }
    }
  }

  const base::MonoTime now = std::chrono::steady_clock::now();
  std::lock_guard lock(statsMu_);
  if (win_.at != base::MonoTime{} && win_.pc == pcID) {
    const base::Duration elapsed = now - win_.at;
    // Rates are renewed only after about 0.9 s; quicker calls get the previous figures instead of
    // noisy ones. Sending 6000 bytes in 1 s gives 6000 * 8 / 1 = 48000 bit/s.
    if (elapsed > 899'999'999ns) {
      const double secs = std::chrono::duration<double>(elapsed).count();
      win_.rateUp = static_cast<int64_t>(static_cast<double>(s.BytesSent - win_.bytesSent) * 8 / secs);
      win_.rateDown = static_cast<int64_t>(static_cast<double>(s.BytesReceived - win_.bytesRecv) * 8 / secs);
      const int64_t dLost = lost - win_.lost;
      const int64_t dRecv = static_cast<int64_t>(recv - win_.recv);
      // Loss is the share of the packets expected in the interval: 5 lost and 95 received give 5
      // %. A lost count that stands still or falls gives 0, and the second test keeps the divisor
      // positive.
      win_.lossPct = (dLost > 0 && dRecv + dLost > 0)
                         ? 100.0 * static_cast<double>(dLost) / static_cast<double>(dRecv + dLost)
                         : 0;
      win_.at = now;
      win_.bytesSent = s.BytesSent;
      win_.bytesRecv = s.BytesReceived;
      win_.lost = lost;
      win_.recv = recv;
    }
  } else {
    // The first call, or another connection, starts a fresh window with zero rates, since counters
    // of two connections cannot be compared.
    win_ = Window{now, pcID, s.BytesSent, s.BytesReceived, lost, recv, 0, 0, 0};
  }
  s.BitrateUp = win_.rateUp;
  s.BitrateDown = win_.rateDown;
  s.LossPct = win_.lossPct;
  return s;
}

base::Error Peer::Core::Close() {
  // Only the first call does the work; a later or concurrent one returns at once, without waiting
  // for the first to finish.
  if (closed_.exchange(true)) return {};
  // Both wake-ups come before negMu_ is taken: a HandleOffer waiting for gathering holds that lock
  // and has to be released first.
  quit_.Close();
  frames_.Close();
  std::shared_ptr<Conn> c;
  {
    std::lock_guard neg(negMu_);
    std::lock_guard lock(curMu_);
    c = std::move(cur_);
    cur_ = nullptr;
  }
  // Has to precede the wait for the tasks, because a read loop blocked in ReadRTP leaves only when
  // the read fails.
  if (c) ClosePC(c);
  tasks_.Close();
  // From inside one of the peer's own tasks (an OnPacket) there is no
  // waiting for that task; the others end on their own and hold the state.
  if (tlVoiceCore != this) tasks_.Wait();
  // Stored last. cur_ is null by now, so ReportState refuses further reports and "closed" stays.
  // OnState is not told of it.
  lastState_.store(StateIndex(kStateClosed));
  return {};
}

}  // namespace voxharbor::rtc
