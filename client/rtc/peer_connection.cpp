// PeerConnection; see peer_connection.h.
#include "client/rtc/peer_connection.h"

#include <map>
#include <mutex>

#include "client/rtc/internal/random_source.h"
#include "client/rtc/media/nack_generator.h"
#include "client/rtc/media/nack_responder.h"
#include "client/rtc/media/receiver_reporter.h"
#include "client/rtc/media/rtcp.h"
#include "client/rtc/media/sender_reporter.h"
#include "client/rtc/peer_connection_core.h"
#include "client/rtc/sdp/negotiate.h"

namespace voxharbor::rtc {

// The calls below return this once closed is set, and so does the DTLS send function in MakeDTLS
// when the ICE transport is already gone.
const base::Error kErrPCClosed = base::NewError("rtc: peer connection closed");
const base::Error kErrTrackClosed = base::NewError("rtc: track closed");
const base::Error kErrReadTimeout = base::NewError("rtc: read deadline exceeded");
const base::Error kErrBufferTooSmall = base::NewError("rtc: buffer too small");
const base::Error kErrWrongState = base::NewError("rtc: wrong signaling state");

namespace {

// Reduces a candidate line to its bare value. The prefixes come off in this order because "a="
// stands outside "candidate:", so "a=candidate:1 1 udp" followed by a line end becomes "1 1 udp".
// Code that hands a value to the ICE transport puts "candidate:" back. Input with nothing after
// the prefix becomes empty, which AddICECandidate takes as the end of candidates.
std::string Strip(std::string_view c) {
  if (c.starts_with("a=")) c.remove_prefix(2);
  if (c.starts_with("candidate:")) c.remove_prefix(10);
  while (!c.empty() && (c.back() == '\r' || c.back() == '\n')) c.remove_suffix(1);
  return std::string(c);
}

}  // namespace

// Builds the state in dependency order: configuration, identity, handler chain, then the thread
// that ticks the chain. An early return drops the half-built connection, whose destructor runs
// Close, so Close and UpdateState must cope with a null exec.
base::Result<std::shared_ptr<PeerConnection>> PeerConnection::Create(Recipe recipe,
                                                                      PeerConnectionConfig config) {
  std::shared_ptr<PeerConnection> pc(new PeerConnection());
  pc->impl_ = std::make_shared<Impl>();
  Impl& im = *pc->impl_;
  im.cfg = std::move(config);
  im.clock = im.cfg.clock ? im.cfg.clock : &base::SystemClock();
  im.recipe = std::move(recipe);
  // Both policies are compared as exact strings, so an empty value is refused as well. These
  // checks come before the certificate is generated and before a thread exists.
  if (im.cfg.policy.bundlePolicy != "max-bundle") {
    return base::NewError("rtc: only the max-bundle policy is supported");
  }
  if (im.cfg.policy.iceTransportPolicy != "all") {
    return base::NewError("rtc: only the ice transport policy all is supported");
  }
  auto cert = Certificate::Generate();
  if (!cert.ok()) return cert.error();
  im.cert = *cert;
  auto cname = RandomU62();
  auto session = RandomU62();
  auto rtcpSSRC = RandomSSRC();
  if (!cname.ok() || !session.ok() || !rtcpSSRC.ok()) return kErrRandomSource;
  // The same cname goes to the SenderReporter and, through DescOf, into the descriptions, so the
  // name in the reports matches the one that was signalled.
  im.cname = std::to_string(*cname);
  im.sessionId = std::to_string(*session);
  pc->rtcpSSRC_ = *rtcpSSRC;
  im.rtcpSSRC = *rtcpSSRC;
  // Two paths close this: the ICE callback when gathering ends, and Close when the connection ends
  // first.
  im.gathered = pc->gathered_;

  // The handler chain, in the recipe's order.
  const MediaEngine& media = im.recipe.media;
  // Maps a payload number to its clock rate, searching audio before video. The media engine is
  // captured by value, so the copies held by the handlers do not depend on the lifetime of the
  // recipe.
  ClockRateFn rates = [media](uint8_t pt) -> uint32_t {
    for (MediaKind k : {MediaKind::kAudio, MediaKind::kVideo}) {
      for (const auto& c : media.Codecs(k)) {
        if (c.payloadType == pt) return c.clockRate;
      }
    }
    // A payload number of the remote side: one codec per kind is registered.
    if (!media.Codecs(MediaKind::kAudio).empty() && media.Codecs(MediaKind::kVideo).empty()) {
      // Used for a number that is not registered here. With audio alone registered at 48000, an
      // unknown number 96 yields 48000. As soon as a video codec is registered, the next line
      // answers with the rate of the first video codec instead.
      return media.Codecs(MediaKind::kAudio)[0].clockRate;
    }
    if (!media.Codecs(MediaKind::kVideo).empty()) return media.Codecs(MediaKind::kVideo)[0].clockRate;
    return 0;
  };
  // Each stage of the recipe becomes one handler, and the order of the Add calls is the order of
  // the chain. A stage type without a branch here would add nothing and raise no error.
  for (auto& stage : im.recipe.stages) {
    std::visit(
        [&](auto& s) {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, ReceiverReportStage>) {
            im.chain.Add(std::make_shared<ReceiverReporter>(*im.clock, pc->rtcpSSRC_, rates, im.cfg.reportInterval));
          } else if constexpr (std::is_same_v<T, SenderReportStage>) {
            im.chain.Add(std::make_shared<SenderReporter>(*im.clock, rates, im.cname, im.cfg.reportInterval));
          } else if constexpr (std::is_same_v<T, StatsStage>) {
            auto stats = std::make_shared<StatsInterceptor>(*im.clock, rates);
            im.chain.Add(stats);
            // A recipe with several stats stages leaves the last one in stats_, while each stage's
            // own slot still receives the interceptor made for it.
            pc->stats_ = stats;
            if (s.slot) s.slot(stats);
          } else if constexpr (std::is_same_v<T, NackResponderStage>) {
            im.chain.Add(std::make_shared<NackResponder>(s.size));
          } else if constexpr (std::is_same_v<T, NackGeneratorStage>) {
            im.chain.Add(std::make_shared<NackGenerator>(pc->rtcpSSRC_, s.size, s.interval,
                                                         s.maxNacksPerPacket));
          }
        },
        stage);
  }
  // Handlers from the configuration go behind the stages of the recipe.
  for (auto& h : im.cfg.extraHandlers) im.chain.Add(h);

  // Reports and NACKs are looked at on the connection's own thread; the
  // tick holds the state weakly, so it never keeps it alive.
  std::weak_ptr<Impl> weak = pc->impl_;
  // Started after the last Add, because the tick reads the chain from another thread. Ticks that
  // run before the keys exist return at once in Impl::Tick.
  auto exec = SerialExecutor::Start(im.cfg.tick, [weak] {
    if (auto p = weak.lock()) p->Tick();
  });
  if (!exec.ok()) return exec.error();
  im.exec = std::move(*exec);
  return pc;
}

// Gives the handlers their timed turn, for work such as periodic reports. Nothing can be protected
// before the SRTP session exists, so the handlers are not called until then. What they emit goes
// straight to SendLocked and does not pass through the chain again.
void PeerConnection::Impl::Tick() {
  if (closed.load() || !srtp.load()) return;
  std::lock_guard chainLock(chainMu);
  auto send = [this](Message m) { SendLocked(std::move(m)); };
  chain.Tick(clock->Now(), send);
}

// The last reference is gone: no callback starts from now on (one that is
// running is waited for by Close, unless this is its own thread). The
// callbacks end outside the lock.
PeerConnection::~PeerConnection() {
  if (impl_) {
    std::function<void(PCState)> onState;
    std::function<void(std::shared_ptr<RemoteTrack>, std::shared_ptr<RtpReceiver>)> onTrack;
    {
      // The callbacks are moved into variables of the outer block, so what they captured is
      // destroyed after cbMu is released. A captured object whose destructor calls back into this
      // connection would otherwise block on that mutex.
      std::lock_guard lock(impl_->cbMu);
      onState = std::exchange(impl_->onState, nullptr);
      onTrack = std::exchange(impl_->onTrack, nullptr);
    }
  }
  IgnoreError(Close());
}

PCState PeerConnection::ConnectionState() const { return impl_->state.load(); }

// The last step of each outgoing packet: protect it in place, then hand it to ICE. Callers hold
// chainMu, which keeps the order of protection and sending the same as the order in the chain. It
// must not take chainMu itself, since handlers reach it through their send function while the lock
// is held.
void PeerConnection::Impl::SendLocked(Message m) {
  // The local shared pointers keep both objects alive to the end of the call, even when Close
  // swaps the members to null meanwhile.
  auto srtp = this->srtp.load();
  auto ice = this->ice.load();
  if (!srtp || !ice) return;
  base::Error err = m.kind == PacketKind::kRTP ? srtp->ProtectRtp(m.data) : srtp->ProtectRtcp(m.data);
  if (err) return;  // counted by the session
  // A failed send is treated like a packet lost on the network, so the writer is not told.
  base::IgnoreError(ice->Send(m.data));
}

// Sends one RTP packet of a transceiver under its negotiated identity. A transceiver that is not
// negotiated, has no sender or does not send, and a connection without keys, drop the packet and
// report success, so a media source can write from the start. The packet must hold the full
// 12-byte RTP header, because bytes up to index 11 are overwritten without a size check here.
base::Error PeerConnection::Impl::SendRTP(Transceiver& tr, std::vector<uint8_t> pkt) {
  if (closed.load()) return kErrPCClosed;
  uint8_t pt;
  uint32_t ssrc;
  {
    // Payload type and SSRC are copied out so that this lock is released before chainMu is taken.
    std::lock_guard lock(tr.mu_);
    if (!tr.negotiated_ || !tr.sender_ || !Sends(tr.current_)) return {};
    pt = tr.sendPT_;
    ssrc = tr.sender_->ssrc_;
  }
  if (!srtp.load()) return {};
  // Keeps the marker bit and replaces the seven bits of the payload type. A second byte of 0xE0
  // (marker set, type 96) with a negotiated type 111 becomes 0xEF. The SSRC follows in network
  // byte order, so 0x12345678 is stored as 12 34 56 78.
  pkt[1] = static_cast<uint8_t>((pkt[1] & 0x80) | (pt & 0x7f));
  pkt[8] = static_cast<uint8_t>(ssrc >> 24);
  pkt[9] = static_cast<uint8_t>(ssrc >> 16);
  pkt[10] = static_cast<uint8_t>(ssrc >> 8);
  pkt[11] = static_cast<uint8_t>(ssrc);
  // Held from the handlers through the last send, so packets from several writers cannot
  // interleave between bookkeeping and protection.
  std::lock_guard chainLock(chainMu);
  Messages msgs;
  msgs.push_back(Message{PacketKind::kRTP, std::move(pkt)});
  auto send = [this](Message m) { SendLocked(std::move(m)); };
  // Handlers may change or remove entries of msgs, and what is left is sent below. Extra packets
  // of their own leave at once through send.
  chain.Outgoing(msgs, send);
  for (auto& m : msgs) SendLocked(std::move(m));
  return {};
}

// Unlike SendRTP, a missing SRTP session is an error here, so the caller learns that the packet
// did not go out. Fewer than 8 bytes, or bytes that IsRtcp does not accept, are refused before the
// chain sees them.
base::Error PeerConnection::Impl::WriteRTCP(std::span<const uint8_t> pkt) {
  if (closed.load()) return kErrPCClosed;
  if (pkt.size() < 8 || !IsRtcp(pkt)) return base::NewError("rtc: bad rtcp packet");
  if (!srtp.load()) return base::NewError("rtc: not connected");
  std::lock_guard chainLock(chainMu);
  Messages msgs;
  msgs.push_back(Message{PacketKind::kRTCP, std::vector<uint8_t>(pkt.begin(), pkt.end())});
  auto send = [this](Message m) { SendLocked(std::move(m)); };
  chain.Outgoing(msgs, send);
  for (auto& m : msgs) SendLocked(std::move(m));
  return {};
}

base::Error PeerConnection::WriteRTCP(std::span<const uint8_t> pkt) { return impl_->WriteRTCP(pkt); }

// Adds up the faults counted by the executor and by the transports that exist at this moment.
// Close takes the transports away and their share with them, so the sum is not a running total
// over the whole life.
uint64_t PeerConnection::Faults() const {
  uint64_t n = impl_->exec ? impl_->exec->Faults() : 0;
  if (auto ice = impl_->ice.load()) n += ice->Counters().callbackFaults;
  if (auto dtls = impl_->dtls.load()) n += dtls->Counters().callbackFaults;
  return n;
}

// Replaces the earlier callback and does not report the current state. A change that is already
// queued looks the callback up when it runs, so it reaches the one set last.
void PeerConnection::OnConnectionStateChange(std::function<void(PCState)> fn) {
  std::lock_guard lock(impl_->cbMu);
  impl_->onState = std::move(fn);
}

void PeerConnection::OnTrack(
    std::function<void(std::shared_ptr<RemoteTrack>, std::shared_ptr<RtpReceiver>)> fn) {
  std::lock_guard lock(impl_->cbMu);
  impl_->onTrack = std::move(fn);
}

// Derives the one public state from the closed flag, the ICE and DTLS states and the presence of
// the SRTP session. It is called after an input has changed. The branches are in order of
// precedence: a failure of either transport outranks a disconnect, and ICE connected with DTLS
// still new gives kConnecting.
void PeerConnection::Impl::UpdateState() {
  PCState next;
  {
    // One lock covers reading the inputs and storing the result. Otherwise a slower caller could
    // overwrite a newer state with one computed from older inputs.
    std::lock_guard lock(stateMu);
    const State& ice = iceState;
    const State& dtls = dtlsState;
    if (closed.load()) {
      next = PCState::kClosed;
    } else if (ice == kStateFailed || dtls == kStateFailed) {
      next = PCState::kFailed;
    } else if (ice == kStateDisconnected) {
      next = PCState::kDisconnected;
    } else if (dtls == kStateClosed) {
      // The remote end closed (close_notify): the link is over even while
      // ICE still answers.
      next = PCState::kClosed;
    } else if (ice == kStateConnected && dtls == kStateConnected && srtp.load()) {
      next = PCState::kConnected;
    } else if (ice == kStateConnecting || ice == kStateConnected || dtls == kStateConnecting) {
      next = PCState::kConnecting;
    } else if (ice == kStateClosed || dtls == kStateClosed) {
      next = PCState::kClosed;
    } else {
      next = PCState::kNew;
    }
    PCState old = state.load();
    // Closed is final. When the remote end closed first, a later Close finds kClosed stored
    // already and no second report is queued.
    if (old == next || old == PCState::kClosed) return;
    // failed is final until closed
    if (old == PCState::kFailed && next != PCState::kClosed) return;
    state.store(next);
  }
  // There is no executor when Create failed early, and then nobody to report to.
  if (!exec) return;
  // The callback runs on the connection's own thread, without stateMu and off the transport's
  // stack. The value is captured, so a queued report still delivers its own state after the state
  // has moved on.
  exec->Post([weak = weak_from_this(), next] {
    auto im = weak.lock();
    if (!im) return;
    std::function<void(PCState)> fn;
    {
      std::lock_guard lock(im->cbMu);
      fn = im->onState;
    }
    if (fn) fn(next);
  });
}

// The handshake needs both a DTLS transport and a working ICE path, and these can come in either
// order. Both events call this method, and the later one finds the other condition met. The check
// for kStateNew keeps an ICE path that comes back after a disconnect from starting a second
// handshake.
void PeerConnection::Impl::StartDTLSIfReady() {
  auto dtls = this->dtls.load();
  if (!dtls) return;
  bool iceUp;
  {
    std::lock_guard lock(stateMu);
    iceUp = iceState == kStateConnected;
  }
  if (iceUp && dtls->GetState() == kStateNew) dtls->Start();
}

// Sorts what arrives on the single ICE path. DTLS goes to its transport. RTP and RTCP are
// unprotected, run through the handler chain and passed to Deliver. Other packet classes are
// dropped.
void PeerConnection::Impl::OnData(std::span<const uint8_t> d) {
  if (closed.load()) return;
  switch (ClassifyPacket(d)) {
    case PacketClass::kDtls:
      if (auto dtls = this->dtls.load()) dtls->HandleDatagram(d);
      return;
    case PacketClass::kRtp:
      break;
    default:
      return;
  }
  auto srtp = this->srtp.load();
  // Media that arrives before the keys is dropped, not stored. The size limit of one and a half
  // times kMaxRTPPacket is applied before the copy below is made.
  if (!srtp || d.size() > kMaxRTPPacket + kMaxRTPPacket / 2) return;
  // The bytes are copied because unprotecting works in place, while d is a read-only view of the
  // caller's buffer.
  Message m{IsRtcp(d) ? PacketKind::kRTCP : PacketKind::kRTP, {d.begin(), d.end()}};
  base::Error err = m.kind == PacketKind::kRTP ? srtp->UnprotectRtp(m.data) : srtp->UnprotectRtcp(m.data);
  if (err) return;  // counted by the session
  Messages msgs;
  msgs.push_back(std::move(m));
  {
    // The lock ends before Deliver, so finding or making a track does not hold up senders that
    // wait for the chain.
    std::lock_guard chainLock(chainMu);
    auto send = [this](Message out) { SendLocked(std::move(out)); };
    chain.Incoming(msgs, send);
  }
  for (auto& msg : msgs) Deliver(std::move(msg));
}

// Hands an unprotected packet to its readers. RTCP goes whole to each sender and receiver whose
// wanted_ flag is set, whatever SSRC it names. RTP goes to exactly one track, or is dropped when
// no transceiver fits.
void PeerConnection::Impl::Deliver(Message m) {
  std::vector<std::shared_ptr<Transceiver>> trs;
  {
    std::lock_guard lock(mu);
    // Works on a copy of the list, so mu is not held while the transceivers are locked one by one.
    trs = this->trs;
  }
  if (m.kind == PacketKind::kRTCP) {
    for (auto& tr : trs) {
      std::shared_ptr<RtpSender> sender;
      {
        std::lock_guard lock(tr->mu_);
        sender = tr->sender_;
      }
      if (sender && sender->wanted_.load(std::memory_order_relaxed)) sender->rtcp_.Push(m.data);
      if (tr->receiver_->wanted_.load(std::memory_order_relaxed)) tr->receiver_->rtcp_.Push(m.data);
    }
    return;
  }
  // The SSRC ends at byte 11, so a shorter packet cannot be assigned.
  if (m.data.size() < 12) return;
  uint32_t ssrc = PeekSSRC(m.data);
  uint8_t pt = PeekPayloadType(m.data);
  // The transceiver: the one that declared this SSRC, or one receiving this
  // payload type whose track is this SSRC or not made yet.
  std::shared_ptr<Transceiver> hit;
  // Declared sources are searched across the whole list first. If two sections both receive type
  // 96 and the second declared SSRC 222, a packet from 222 must not be caught by the first section
  // just because the type fits.
  for (auto& tr : trs) {
    std::lock_guard lock(tr->mu_);
    if (std::find(tr->remoteSSRCs_.begin(), tr->remoteSSRCs_.end(), ssrc) != tr->remoteSSRCs_.end()) {
      hit = tr;
      break;
    }
  }
  if (!hit) {
    for (auto& tr : trs) {
      std::lock_guard lock(tr->mu_);
      if (!tr->negotiated_ || !Receives(tr->current_)) continue;
      if (std::find(tr->recvPTs_.begin(), tr->recvPTs_.end(), pt) == tr->recvPTs_.end()) continue;
      // With a track present, its own SSRC has to match. Without one, the section takes the packet
      // only if it declared no sources: a section that announced 111 does not accept 333 on the
      // payload type alone.
      if (tr->remote_ ? tr->remote_->ssrc_ == ssrc : tr->remoteSSRCs_.empty()) {
        hit = tr;
        break;
      }
    }
  }
  if (!hit) return;
  std::shared_ptr<RemoteTrack> track, replaced;
  bool fresh = false;
  {
    // The lock was released after the search, so the track is compared with the SSRC again before
    // anything is replaced.
    std::lock_guard lock(hit->mu_);
    if (!hit->remote_ || hit->remote_->ssrc_ != ssrc) {
      bool declared = std::find(hit->remoteSSRCs_.begin(), hit->remoteSSRCs_.end(), ssrc) !=
                      hit->remoteSSRCs_.end();
      // A section carries one source: a new one replaces the old only when
      // the remote description announced it.
      if (hit->remote_ && !declared) return;
      replaced = std::move(hit->remote_);
      hit->remote_ = std::shared_ptr<RemoteTrack>(new RemoteTrack(hit->kind_, ssrc));
      hit->remote_->pc_ = weak_from_this();
      hit->remote_->id_ = hit->remoteTrack_;
      hit->remote_->streamId_ = hit->remoteStream_;
      fresh = true;
    }
    track = hit->remote_;
  }
  if (replaced) replaced->queue_.Close();  // its reader sees kErrTrackClosed
  track->pt_.store(pt);
  // The first packet is queued before the callback is posted, so a reader started from OnTrack
  // does not miss the beginning of the stream.
  track->queue_.Push(std::move(m.data));
  if (!fresh) return;
  auto receiver = hit->receiver_;
  // The task owns the track and the receiver, so both live until the callback has run, even if the
  // transceiver gets another track meanwhile.
  exec->Post([weak = weak_from_this(), track, receiver] {
    auto im = weak.lock();
    if (!im || im->closed.load()) return;  // no new tracks after Close
    std::function<void(std::shared_ptr<RemoteTrack>, std::shared_ptr<RtpReceiver>)> fn;
    {
      std::lock_guard lock(im->cbMu);
      fn = im->onTrack;
    }
    if (fn) fn(track, receiver);
  });
}

// Creates the ICE transport once. The first call fixes the role, controlling from CreateOffer and
// controlled from a remote offer, and later negotiations keep it, whichever side offers. The
// callers hold mu.
base::Error PeerConnection::EnsureICE(bool controlling) {
  if (impl_->ice.load()) return {};
  IceConfig cfg = IceConfigFrom(impl_->recipe.settings,
                                controlling ? IceRole::kControlling : IceRole::kControlled,
                                impl_->cfg.iceServers);
  cfg.log = impl_->cfg.logger;
  IceCallbacks cb;
  // The transport's callbacks hold the state weakly: a transport that is
  // still closing after it is gone finds nothing.
  std::weak_ptr<Impl> weak = impl_;
  cb.onCandidate = [weak](std::string c) {
    auto im = weak.lock();
    if (!im) return;
    std::lock_guard lock(im->candMu);
    // At most 64 local candidates are kept and further ones are ignored.
    if (im->candidates.size() < 64) im->candidates.push_back(Strip(c));
  };
  cb.onGatheringDone = [weak] {
    auto im = weak.lock();
    if (!im) return;
    {
      // The flag is set before gathered is closed, so whoever is woken by the close and calls
      // LocalDescription already finds the end of candidates in it.
      std::lock_guard lock(im->candMu);
      im->gatheringDone = true;
    }
    im->gathered->Close();
  };
  cb.onState = [weak](const State& s) {
    auto im = weak.lock();
    if (!im) return;
    {
      // The new state is stored and stateMu released first, because both calls below lock it again
      // and decide by the stored value.
      std::lock_guard lock(im->stateMu);
      im->iceState = s;
    }
    if (s == kStateConnected) im->StartDTLSIfReady();
    im->UpdateState();
  };
  cb.onData = [weak](std::span<const uint8_t> d) {
    if (auto im = weak.lock()) im->OnData(d);
  };
  auto ice = IceTransport::Create(std::move(cfg), std::move(cb));
  if (!ice.ok()) return ice.error();
  impl_->ice.store(std::shared_ptr<IceTransport>(std::move(*ice)));
  return {};
}

// Builds a DTLS transport without storing it. That lets SetRemoteDescription create one while the
// description can still be refused, and drop it without a trace. The ICE transport must exist by
// now, since the send function takes its pointer here.
base::Result<std::shared_ptr<DtlsTransport>> PeerConnection::MakeDTLS(bool client, const std::string& fingerprint) {
  DtlsConfig cfg;
  cfg.role = client ? DtlsRole::kClient : DtlsRole::kServer;
  cfg.certificate = impl_->cert;
  cfg.remoteFingerprint = fingerprint;
  DtlsCallbacks cb;
  std::weak_ptr<Impl> weak = impl_;
  cb.onKeys = [weak](const SrtpKeys& keys) {
    auto im = weak.lock();
    if (!im) return;
    auto s = SrtpSession::Create(keys, SrtpOptionsFrom(im->recipe.settings));
    // If the session cannot be created, srtp stays null and the state callback below turns that
    // into a failure.
    if (s.ok()) im->srtp.store(std::shared_ptr<SrtpSession>(std::move(*s)));
  };
  cb.onState = [weak](const State& s) {
    auto im = weak.lock();
    if (!im) return;
    {
      std::lock_guard lock(im->stateMu);
      im->dtlsState = s;
      // Keys have to arrive before the connected state. A handshake that completed without a
      // usable SRTP session is stored as failed, since no media could flow, and UpdateState then
      // reports kFailed.
      if (s == kStateConnected && !im->srtp.load()) im->dtlsState = kStateFailed;
    }
    im->UpdateState();
  };
  auto ice = impl_->ice.load();
  // DTLS holds ICE weakly, so it does not prolong the life of the transport. A send after ICE is
  // gone returns kErrPCClosed.
  std::weak_ptr<IceTransport> weakIce = ice;
  auto dtls = DtlsTransport::Create(
      std::move(cfg),
      [weakIce](std::span<const uint8_t> d) -> base::Error {
        auto i = weakIce.lock();
        return i ? i->Send(d) : kErrPCClosed;
      },
      std::move(cb));
  if (!dtls.ok()) return dtls.error();
  return std::shared_ptr<DtlsTransport>(std::move(*dtls));
}

// Does nothing when a later negotiation finds the transport in place. The remote fingerprint must
// be stored before the first call, which applying the remote offer does.
base::Error PeerConnection::EnsureDTLS(bool client) {
  if (impl_->dtls.load()) return {};
  auto dtls = MakeDTLS(client, impl_->remoteFingerprint);
  if (!dtls.ok()) return dtls.error();
  impl_->dtls.store(*dtls);
  impl_->StartDTLSIfReady();
  return {};
}

// Attaches a track to an existing transceiver if one of its kind is not stopped, has no sender and
// does not want to send. Otherwise it adds a new one. After a remote offer made a receive-only
// audio transceiver, adding an audio track turns that one into kSendRecv, so the answer can carry
// the track without another section.
base::Result<std::shared_ptr<RtpSender>> PeerConnection::AddTrack(std::shared_ptr<LocalTrack> track) {
  if (!track) return base::NewError("rtc: no track");
  if (impl_->closed.load()) return kErrPCClosed;
  std::shared_ptr<Transceiver> use;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& tr : impl_->trs) {
      std::lock_guard tl(tr->mu_);
      if (tr->kind_ == track->Kind() && !tr->sender_ && !tr->stopped_ &&
          (tr->wanted_ == Direction::kInactive || tr->wanted_ == Direction::kRecvOnly)) {
        use = tr;
        break;
      }
    }
  }
  // Runs after the block above has released mu, because AddTransceiver locks it itself.
  if (!use) {
    auto tr = AddTransceiver(track->Kind(), Direction::kSendRecv, track);
    if (!tr.ok()) return tr.error();
    return (*tr)->Sender();
  }
  auto ssrc = RandomSSRC();
  if (!ssrc.ok()) return ssrc.error();
  std::lock_guard lock(use->mu_);
  use->sender_ = std::shared_ptr<RtpSender>(new RtpSender(*ssrc));
  // The back reference is weak, as the lock() in RemoveTrack shows, so a transceiver and the
  // sender it owns do not keep each other alive.
  use->sender_->tr_ = use;
  use->track_ = track;
  use->wanted_ = use->wanted_ == Direction::kRecvOnly ? Direction::kSendRecv : Direction::kSendOnly;
  {
    // The track's lock is taken inside the transceiver's. Code that needs both must keep this
    // order.
    std::lock_guard tl(track->mu_);
    track->binding_ = use;
  }
  return use->sender_;
}

// Makes a transceiver with no mid yet; CreateOffer or a matching remote offer assigns one later. A
// kind without a registered codec is refused, since its section would have nothing to negotiate.
base::Result<std::shared_ptr<Transceiver>> PeerConnection::AddTransceiver(MediaKind kind, Direction dir,
                                                                          std::shared_ptr<LocalTrack> track) {
  if (impl_->closed.load()) return kErrPCClosed;
  if (impl_->recipe.media.Codecs(kind).empty()) return base::NewError("rtc: no codec for this media kind");
  if (track && track->Kind() != kind) return base::NewError("rtc: track of another media kind");
  std::shared_ptr<Transceiver> tr(new Transceiver(kind, dir));
  tr->pc_ = impl_;
  tr->receiver_->tr_ = tr;
  if (track) {
    auto ssrc = RandomSSRC();
    if (!ssrc.ok()) return ssrc.error();
    tr->sender_ = std::shared_ptr<RtpSender>(new RtpSender(*ssrc));
    tr->sender_->tr_ = tr;
    tr->track_ = track;
    std::lock_guard tl(track->mu_);
    track->binding_ = tr;
  }
  // Added to the list as the last step, so other threads see it complete and a failed call leaves
  // nothing behind.
  std::lock_guard lock(impl_->mu);
  impl_->trs.push_back(tr);
  return tr;
}

// Detaches the sender but keeps the transceiver and its mid, because a negotiated section cannot
// be taken out again. kSendRecv becomes kRecvOnly and kSendOnly becomes kInactive. SendRTP stops
// at once, as it finds no sender_, while the remote side learns of it with the next description.
base::Error PeerConnection::RemoveTrack(const std::shared_ptr<RtpSender>& sender) {
  if (!sender) return base::NewError("rtc: no sender");
  auto tr = sender->tr_.lock();
  if (!tr) return base::NewError("rtc: sender not on this connection");
  std::shared_ptr<LocalTrack> track;
  {
    std::lock_guard lock(tr->mu_);
    // An old handle fails here once the transceiver has lost its sender or received another one.
    if (tr->sender_ != sender) return base::NewError("rtc: sender not on this connection");
    track = tr->track_;
    tr->sender_.reset();
    tr->track_.reset();
    tr->wanted_ = Receives(tr->wanted_) ? Direction::kRecvOnly : Direction::kInactive;
  }
  sender->rtcp_.Close();
  if (track) {
    std::lock_guard tl(track->mu_);
    track->binding_.reset();
  }
  return {};
}

std::vector<std::shared_ptr<Transceiver>> PeerConnection::Transceivers() const {
  std::lock_guard lock(impl_->mu);
  return impl_->trs;
}

namespace {
// Takes the guarded fields as arguments, read by the caller while it holds the transceiver's lock.
// Stream, track, cname and SSRC are filled in only when both sender and track are present, so a
// receive-only section announces no source.
TransceiverDesc DescOf(Transceiver& tr, const std::string& mid, const std::string& cname,
                       const std::shared_ptr<RtpSender>& sender, const std::shared_ptr<LocalTrack>& track,
                       Direction wanted, bool stopped) {
  TransceiverDesc d;
  d.mid = mid;
  d.kind = tr.Kind();
  d.direction = wanted;
  d.stopped = stopped;
  if (sender && track) {
    d.streamId = track->StreamID();
    d.trackId = track->ID();
    d.cname = cname;
    d.ssrc = sender->SSRC();
  }
  return d;
}
}  // namespace

// Takes a snapshot of the local side of the transport for a description. It is called with mu held
// and takes candMu inside it. The candidate callbacks take candMu alone, so gathering goes on
// while a signaling call runs.
LocalTransport PeerConnection::TransportLocked() const {
  LocalTransport t;
  auto ice = impl_->ice.load();
  if (ice) {
    t.ufrag = ice->LocalUfrag();
    t.pwd = ice->LocalPwd();
  }
  t.fingerprint = impl_->cert->Fingerprint();
  std::lock_guard lock(impl_->candMu);
  t.candidates = impl_->candidates;
  t.gatheringDone = impl_->gatheringDone;
  return t;
}

// Describes the current transceivers without changing the signaling state, which
// SetLocalDescription does. It may be repeated while a local offer is pending. Each call raises
// the version, and mids handed out here stay with their transceivers.
base::Result<SessionDescriptionText> PeerConnection::CreateOffer() {
  if (impl_->closed.load()) return kErrPCClosed;
  std::lock_guard lock(impl_->mu);
  if (impl_->sig != SignalingState::kStable && impl_->sig != SignalingState::kHaveLocalOffer) {
    return kErrWrongState;
  }
  // ICE has to exist before TransportLocked is called, because the offer carries its ufrag and
  // password.
  if (auto err = EnsureICE(true)) return err;
  std::vector<TransceiverDesc> descs;
  for (auto& tr : impl_->trs) {
    std::lock_guard tl(tr->mu_);
    if (tr->mid_.empty()) {
      // A mid not used by any section yet.
      while (true) {
        // A remote offer may already have used the numbers that come next. With "0" and "1" taken
        // and nextMid at 0, the loop settles on "2" and leaves the counter at 3.
        std::string mid = std::to_string(impl_->nextMid++);
        bool used = false;
        for (auto& o : impl_->trs) used = used || (o != tr && o->mid_ == mid);
        if (!used) {
          tr->mid_ = mid;
          break;
        }
      }
    }
    descs.push_back(DescOf(*tr, tr->mid_, impl_->cname, tr->sender_, tr->track_, tr->wanted_, tr->stopped_));
  }
  if (descs.empty()) return base::NewError("rtc: nothing to offer");
  SessionDescription d = BuildOffer(impl_->recipe.media, descs, TransportLocked(), impl_->sessionId,
                                    ++impl_->version);
  return SessionDescriptionText{"offer", WriteSDP(d)};
}

// Describes one section for each section of the remote offer, in the offer's order, because SDP
// pairs the sections of offer and answer by position.
base::Result<SessionDescriptionText> PeerConnection::CreateAnswer() {
  if (impl_->closed.load()) return kErrPCClosed;
  std::lock_guard lock(impl_->mu);
  if (impl_->sig != SignalingState::kHaveRemoteOffer || !impl_->remote) return kErrWrongState;
  const SessionDescription& offer = *impl_->remote;
  std::vector<TransceiverDesc> descs;
  for (const auto& m : offer.media) {
    std::shared_ptr<Transceiver> tr;
    for (auto& t : impl_->trs) {
      if (t->Mid() == m.mid) tr = t;
    }
    if (!tr) {
      // A section without a transceiver still needs its place, so a stopped and inactive entry
      // stands in for it.
      descs.push_back(TransceiverDesc{m.mid, MediaKind::kAudio, Direction::kInactive, true});
      continue;
    }
    std::lock_guard tl(tr->mu_);
    descs.push_back(DescOf(*tr, tr->mid_, impl_->cname, tr->sender_, tr->track_, tr->wanted_, tr->stopped_));
  }
  auto d = BuildAnswer(offer, impl_->recipe.media, descs, TransportLocked(), impl_->sessionId,
                       ++impl_->version);
  if (!d.ok()) return d.error();
  return SessionDescriptionText{"answer", WriteSDP(*d)};
}

// Writes the negotiated result into the transceivers, matched by mid; those not named keep their
// state. The caller holds mu. SendRTP and Deliver act on these fields from the next packet on.
base::Error PeerConnection::ApplyAgreedLocked(const std::vector<AgreedSection>& agreed) {
  for (const auto& s : agreed) {
    for (auto& tr : impl_->trs) {
      std::lock_guard tl(tr->mu_);
      if (tr->mid_ != s.mid) continue;
      tr->negotiated_ = !s.rejected;
      tr->current_ = s.rejected ? Direction::kInactive : s.direction;
      // The first agreed codec is the one sent, while all of them are accepted on receipt. Codecs
      // 111 and 0 in that order give sendPT_ 111 and recvPTs_ 111 and 0.
      tr->sendPT_ = s.codecs.empty() ? 0 : s.codecs[0].payloadType;
      tr->recvPTs_.clear();
      for (const auto& c : s.codecs) tr->recvPTs_.push_back(c.payloadType);
      tr->extensions_ = s.extensions;
      tr->remoteSSRCs_.clear();
      for (const auto& x : s.remoteSSRCs) tr->remoteSSRCs_.push_back(x.ssrc);
      tr->remoteStream_ = s.remoteStream;
      tr->remoteTrack_ = s.remoteTrack;
      // An existing track is only renamed here. Its SSRC stays until Deliver sees a packet from a
      // newly declared source.
      if (tr->remote_) {
        std::lock_guard rl(tr->remote_->mu_);
        tr->remote_->id_ = s.remoteTrack;
        tr->remote_->streamId_ = s.remoteStream;
      }
    }
  }
  return {};
}

// Checks the remote transport without changing anything. The first description must bring
// acceptable ICE credentials. Later ones must repeat the stored ufrag and fingerprint, because the
// running transports are bound to them.
base::Result<RemoteTransport> PeerConnection::CheckRemoteTransportLocked(const SessionDescription& desc) const {
  auto t = TransportOf(desc);
  if (!t.ok()) return t.error();
  if (!impl_->remoteUfrag.empty() &&
      (t->ufrag != impl_->remoteUfrag || !FingerprintsEqual(t->fingerprint, impl_->remoteFingerprint))) {
    return base::NewError("rtc: the remote transport changed (ICE restart is not supported)");
  }
  if (impl_->remoteUfrag.empty()) {
    if (auto err = CheckIceCredentials(t->ufrag, t->pwd)) return err;
  }
  return t;
}

// The credentials are set once, with the first description. Candidates are passed on with every
// description, and one that is refused does not fail the whole description.
base::Error PeerConnection::ApplyRemoteTransportLocked(const SessionDescription& desc, const RemoteTransport& t) {
  auto ice = impl_->ice.load();
  if (!ice) return kErrPCClosed;
  if (impl_->remoteUfrag.empty()) {
    if (auto err = ice->SetRemoteCredentials(t.ufrag, t.pwd)) return err;
    impl_->remoteUfrag = t.ufrag;
    impl_->remotePwd = t.pwd;
    impl_->remoteFingerprint = t.fingerprint;
  }
  for (const auto& c : t.candidates) IgnoreError(ice->AddRemoteCandidate("candidate:" + c));
  // One section that marks the end of candidates counts for all, since the bundled sections share
  // a single transport.
  bool end = false;
  for (const auto& m : desc.media) end = end || m.endOfCandidates;
  if (end) ice->RemoteGatheringDone();
  return {};
}

// A remote description is applied whole or not at all: everything that can
// refuse it (state, transport, roles, limits, the transports to be made)
// is checked before the first change.
base::Error PeerConnection::SetRemoteDescription(const SessionDescriptionText& text) {
  if (impl_->closed.load()) return kErrPCClosed;
  auto parsed = ParseSDP(text.sdp);
  if (!parsed.ok()) return parsed.error();
  std::lock_guard lock(impl_->mu);
  if (text.type == "offer") {
    if (impl_->sig != SignalingState::kStable) return kErrWrongState;
    auto transport = CheckRemoteTransportLocked(*parsed);
    if (!transport.ok()) return transport.error();
    // Match sections to transceivers: by mid, else an unassigned one of
    // the same kind, else a new receive-only one. Nothing is changed yet:
    // the mids to give are collected in `given`.
    std::vector<std::shared_ptr<Transceiver>> ordered;
    // A working copy from which matched transceivers are erased, so two sections cannot claim the
    // same one.
    std::vector<std::shared_ptr<Transceiver>> rest = impl_->trs;
    std::vector<std::pair<std::shared_ptr<Transceiver>, std::string>> given;
    for (const auto& m : parsed->media) {
      std::shared_ptr<Transceiver> tr;
      for (auto it = rest.begin(); it != rest.end(); ++it) {
        if ((*it)->Mid() == m.mid && !m.mid.empty()) {
          tr = *it;
          rest.erase(it);
          break;
        }
      }
      MediaKind kind;
      // kind is set only if the section has a media kind known here, so it is read only behind
      // this flag.
      bool known = m.Kind(&kind) && !impl_->recipe.media.Codecs(kind).empty();
      if (!tr && known) {
        for (auto it = rest.begin(); it != rest.end(); ++it) {
          std::lock_guard tl((*it)->mu_);
          if ((*it)->mid_.empty() && (*it)->kind_ == kind && !(*it)->stopped_) {
            tr = *it;
            given.emplace_back(tr, m.mid);
            rest.erase(it);
            break;
          }
        }
      }
      if (!tr) {
        // An unknown kind gets a stopped transceiver with audio as a placeholder, which keeps the
        // section's position in the list. It joins impl_->trs only if the whole offer is accepted.
        tr = std::shared_ptr<Transceiver>(new Transceiver(known ? kind : MediaKind::kAudio,
                                                          Direction::kRecvOnly));
        tr->pc_ = impl_;
        tr->receiver_->tr_ = tr;
        tr->mid_ = m.mid;
        tr->stopped_ = !known;
      }
      ordered.push_back(tr);
    }
    // Transceivers the offer does not mention go behind its sections, so a later local offer lists
    // the known sections in their old order and adds new ones at the end.
    for (auto& tr : rest) ordered.push_back(tr);
    // Sections are never removed, so offers that keep naming new mids
    // would add transceivers without end: the total is bounded like the
    // sections of one description.
    if (ordered.size() > kMaxMediaSections) return base::NewError("rtc: too many media sections");
    // The last step that can refuse the offer comes after the checks, so a rejected offer leaves
    // mids, list and signaling state as they were.
    if (auto err = EnsureICE(false)) return err;
    // From here on nothing refuses the offer.
    for (auto& [tr, mid] : given) {
      std::lock_guard tl(tr->mu_);
      tr->mid_ = mid;
    }
    impl_->trs = std::move(ordered);
    if (auto err = ApplyRemoteTransportLocked(*parsed, *transport)) return err;
    impl_->remote = *parsed;
    impl_->lastOffer = *parsed;
    impl_->localOffered = false;
    impl_->sig = SignalingState::kHaveRemoteOffer;
    return {};
  }
  if (text.type == "answer") {
    if (impl_->sig != SignalingState::kHaveLocalOffer || !impl_->lastOffer) return kErrWrongState;
    // The last argument tells which side made the offer: true here, false in SetLocalDescription,
    // where the remote side offered.
    auto agreed = Agreed(*impl_->lastOffer, *parsed, true);
    if (!agreed.ok()) return agreed.error();
    auto transport = CheckRemoteTransportLocked(*parsed);
    if (!transport.ok()) return transport.error();
    // With a bundle the first section that is not rejected (port not 0) speaks for the shared
    // transport. The value stays empty if all sections are rejected.
    std::string setup;
    for (const auto& m : parsed->media) {
      if (m.port != 0) {
        setup = parsed->SetupOf(m);
        break;
      }
    }
    auto role = DtlsRoleForOffer(setup);
    if (!role.ok()) return role.error();
    // During the first answer the stored fingerprint is still empty, as it is set only when the
    // transport is applied below, so the one from this answer is used.
    const std::string fingerprint = impl_->remoteUfrag.empty() ? transport->fingerprint : impl_->remoteFingerprint;
    std::shared_ptr<DtlsTransport> dtls;
    if (!impl_->dtls.load()) {
      auto made = MakeDTLS(*role == DtlsRole::kClient, fingerprint);
      if (!made.ok()) return made.error();
      dtls = *made;
    }
    // From here on nothing refuses the answer.
    if (auto err = ApplyRemoteTransportLocked(*parsed, *transport)) return err;
    IgnoreError(ApplyAgreedLocked(*agreed));
    impl_->remote = *parsed;
    impl_->sig = SignalingState::kStable;
    if (dtls) {
      // ICE may have connected as soon as it had the credentials, before this transport was
      // stored, so the start condition is checked again here.
      impl_->dtls.store(dtls);
      impl_->StartDTLSIfReady();
    }
    return {};
  }
  return base::NewError("rtc: invalid description type");
}

// Makes a local description effective. An offer is only recorded, and the transceivers change when
// its answer arrives. An answer completes the negotiation, updates the transceivers and creates
// DTLS. The ICE transport must exist already, through CreateOffer or a remote offer.
base::Error PeerConnection::SetLocalDescription(const SessionDescriptionText& text) {
  if (impl_->closed.load()) return kErrPCClosed;
  auto parsed = ParseSDP(text.sdp);
  if (!parsed.ok()) return parsed.error();
  std::lock_guard lock(impl_->mu);
  auto ice = impl_->ice.load();
  if (!ice) return kErrWrongState;
  if (text.type == "offer") {
    if (impl_->sig != SignalingState::kStable && impl_->sig != SignalingState::kHaveLocalOffer) {
      return kErrWrongState;
    }
    impl_->local = *parsed;
    impl_->lastOffer = *parsed;
    impl_->localOffered = true;
    impl_->sig = SignalingState::kHaveLocalOffer;
  } else if (text.type == "answer") {
    if (impl_->sig != SignalingState::kHaveRemoteOffer || !impl_->remote) return kErrWrongState;
    auto agreed = Agreed(*impl_->remote, *parsed, false);
    if (!agreed.ok()) return agreed.error();
    std::string setup;
    for (const auto& m : impl_->remote->media) {
      if (m.port != 0) {
        setup = impl_->remote->SetupOf(m);
        break;
      }
    }
    auto role = DtlsRoleForAnswer(setup);
    if (!role.ok()) return role.error();
    IgnoreError(ApplyAgreedLocked(*agreed));
    impl_->local = *parsed;
    impl_->sig = SignalingState::kStable;
    if (auto err = EnsureDTLS(*role == DtlsRole::kClient)) return err;
  } else {
    return base::NewError("rtc: invalid description type");
  }
  // Gathering starts with the first local description and not again. The candidate callbacks do
  // not take mu, so they can run while this call still holds it.
  if (!impl_->gatheringStarted) {
    impl_->gatheringStarted = true;
    if (auto err = ice->StartGathering()) return err;
  }
  return {};
}

// Returns a copy of the stored description with the candidates known at this moment, so calling it
// again after gathering gives the complete text. They go into the first section that is not
// rejected, the one that stands for the bundled transport.
std::optional<SessionDescriptionText> PeerConnection::LocalDescription() const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->local) return std::nullopt;
  SessionDescription d = *impl_->local;
  LocalTransport t = TransportLocked();
  bool first = true;
  for (auto& m : d.media) {
    if (m.port == 0) continue;
    if (first) {
      m.candidates = t.candidates;
      m.endOfCandidates = t.gatheringDone;
      first = false;
    }
  }
  return SessionDescriptionText{impl_->localOffered ? "offer" : "answer", WriteSDP(d)};
}

std::optional<SessionDescriptionText> PeerConnection::RemoteDescription() const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->remote) return std::nullopt;
  return SessionDescriptionText{impl_->localOffered ? "answer" : "offer", WriteSDP(*impl_->remote)};
}

SignalingState PeerConnection::GetSignalingState() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sig;
}

// The mid and the section index are ignored, because all sections share one transport. A remote
// description must come first, since it brings the credentials the candidates belong to.
base::Error PeerConnection::AddICECandidate(std::string_view candidate, std::optional<std::string>,
                                            std::optional<uint16_t>) {
  if (impl_->closed.load()) return kErrPCClosed;
  auto ice = impl_->ice.load();
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->remote || !ice) return base::NewError("rtc: no remote description");
  }
  std::string c = Strip(candidate);
  // An empty candidate is the usual signal that the remote side has no more to send.
  if (c.empty()) {
    ice->RemoteGatheringDone();
    return {};
  }
  base::Error err = ice->AddRemoteCandidate("candidate:" + c);
  // A candidate the address policy refuses is left out, as if never sent.
  if (base::Is(err, kErrIceCandidateRefused)) return {};
  return err;
}

base::Error PeerConnection::Close() {
  // The exchange lets exactly one caller do the work. Later or concurrent calls return at once and
  // do not wait for the teardown.
  if (!impl_ || impl_->closed.exchange(true)) return {};
  // What the caller sees at once: reads end, the state is "closed".
  std::vector<std::shared_ptr<Transceiver>> trs;
  {
    std::lock_guard lock(impl_->mu);
    impl_->sig = SignalingState::kClosed;
    trs = impl_->trs;
  }
  // Goes over a copy of the list, so mu is free again while the queues are closed.
  for (auto& tr : trs) {
    std::lock_guard tl(tr->mu_);
    if (tr->sender_) tr->sender_->rtcp_.Close();
    tr->receiver_->rtcp_.Close();
    if (tr->remote_) tr->remote_->queue_.Close();
  }
  gathered_->Close();
  // The transports end (their threads joined) off any callback's stack:
  // from a callback of this connection the teardown is posted behind it,
  // holding what it closes. From any other thread the transports' threads
  // are joined here, so none of them is left holding the state.
  auto teardown = [impl = impl_] {
    std::shared_ptr<DtlsTransport> dtls = impl->dtls.exchange(nullptr);
    std::shared_ptr<IceTransport> ice = impl->ice.exchange(nullptr);
    if (dtls) dtls->Close();
    if (ice) ice->Close();
    impl->srtp.store(nullptr);
  };
  SerialExecutor* exec = impl_->exec.get();  // null when Create failed early
  // Called from an OnTrack callback, exec exists, OnThread is true and the teardown is queued. It
  // runs right here without an executor, on another thread, or when the post is refused.
  if (!exec || !exec->OnThread() || !exec->Post(teardown)) teardown();
  // Comes after the teardown has run or been queued. With closed set the result is kClosed, which
  // replaces even a failed state.
  impl_->UpdateState();
  // Queued callbacks run, the "closed" report last; from another thread
  // Close waits for them, from a callback the thread ends by itself.
  if (exec) exec->StopAndWait();
  return {};
}

}  // namespace voxharbor::rtc
