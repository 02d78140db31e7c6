/*
 * Relays screen-share video between a publish connection and a watch connection, both ends driven
 * by SDP in JSON payloads. AnswerUp sets up the receiving side, whose tracks are each read by a
 * readUp thread that copies packets to the watch track of the same share number. OfferDown sets up
 * the sending side and starts a readDownRTCP thread per new track, which carries keyframe requests
 * the other way; its offer takes effect once AcceptDown gets the answer with the matching
 * generation. The share number is the key that joins the two directions, and mu_ guards the maps
 * the threads share.
 */
#include "tests/fakeserver/video_server.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "client/rtc/media/rtcp.h"
#include "client/rtc/recipes.h"
#include "proto/messages.h"

namespace voxharbor::fakeserver {

namespace {

using namespace std::chrono_literals;

constexpr auto kVideoGatherWait = 10s;
// A fake server's own address: only a label in our connections' settings.
constexpr std::string_view kVideoServerAddr = "127.0.0.1:9987";

// Interface filter given to both recipes, which keeps the connections on loopback.
bool loopbackOnly(std::string_view name) { return name == "lo"; }

// shareOf: N of a track id "sN".
std::optional<uint32_t> shareOf(const std::string& id) {
  if (id.size() < 2 || id[0] != 's') return std::nullopt;
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(id.data() + 1, id.data() + id.size(), n);
  // The whole rest must be a number that fits 32 bits: "s7" gives 7, while "s7x" and "s4294967296"
  // give nothing.
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return n;
}

// publishing is seen from this server: true for the watch connection it sends on, false for the
// one it receives a client's publish tracks on.
base::Result<std::shared_ptr<rtc::PeerConnection>> makePC(bool publishing) {
  auto recipe = publishing ? rtc::ScreenPublishRecipe(true, loopbackOnly, kVideoServerAddr)
                           : rtc::ScreenWatchRecipe(true, loopbackOnly, kVideoServerAddr);
  if (!recipe.ok()) return recipe.error();
  return rtc::PeerConnection::Create(std::move(*recipe), {});
}

base::Result<std::string> localJSON(rtc::PeerConnection& pc, uint32_t gen, const std::string& type) {
  // The payload has no separate place for candidates, so the description is read only after
  // gathering has put them into it.
  if (!pc.GatheringComplete()->WaitFor(kVideoGatherWait)) return base::NewError("fake video server: gathering timed out");
  auto desc = pc.LocalDescription();
  if (!desc) return base::NewError("fake video server: no local description");
  return base::json::Marshal(proto::VideoSDP{gen, type, desc->sdp});
}

}  // namespace

const base::Error VideoServer::kErrStaleAnswer = base::NewError("fake video server: stale answer");

VideoServer::~VideoServer() {
  std::vector<std::shared_ptr<rtc::PeerConnection>> pcs;
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    pcs = retired_;
    if (up_) pcs.push_back(up_);
    if (down_) pcs.push_back(down_);
  }
  // Closing comes before joining, because the readers return only when their blocking read fails.
  // Both steps run without mu_, which a reader may need to finish its current round.
  for (auto& pc : pcs) base::IgnoreError(pc->Close());
  {
    std::lock_guard lk(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

// Threads are kept until the destructor joins them, which lets fn capture this. Takes mu_, so the
// caller must not hold it.
void VideoServer::spawn(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  threads_.emplace_back(std::move(fn));
}

base::Result<std::string> VideoServer::AnswerUp(const std::string& offerJSON) {
  proto::VideoSDP offer;
  if (base::Error err = base::json::Unmarshal(offerJSON, offer)) return err;
  std::shared_ptr<rtc::PeerConnection> pc;
  {
    std::lock_guard lk(mu_);
    pc = up_;
  }
  if (!pc) {
    auto made = makePC(false);
    if (!made.ok()) return made.error();
    pc = *made;
    // Set before the remote description is applied, so the tracks of the very first offer are not
    // missed. Later offers renegotiate the same connection and keep this handler.
    pc->OnTrack([this](std::shared_ptr<rtc::RemoteTrack> t, std::shared_ptr<rtc::RtpReceiver>) {
      spawn([this, t] { readUp(t); });
    });
    std::lock_guard lk(mu_);
    up_ = pc;
  }
  if (base::Error err = pc->SetRemoteDescription({"offer", offer.SDP})) return err;
  auto answer = pc->CreateAnswer();
  if (!answer.ok()) return answer.error();
  if (base::Error err = pc->SetLocalDescription(*answer)) return err;
  // The answer repeats the offer's generation, so the client can tell which offer it belongs to.
  return localJSON(*pc, offer.Gen, "answer");
}

// Runs on its own thread for one publish track until reading fails. The share is looked up again
// for each packet, so forwarding follows the track's current ID.
void VideoServer::readUp(std::shared_ptr<rtc::RemoteTrack> t) {
  std::vector<uint8_t> buf(rtc::kMaxRTPPacket);
  std::optional<uint32_t> last;
  for (;;) {
    auto n = t->ReadRTP(buf);
    if (!n.ok()) return;
    // A renegotiation may move the section to another share.
    const std::optional<uint32_t> share = shareOf(t->ID());
    // A packet without a share ID is dropped, but the loop goes on since a later ID may name one.
    if (!share) continue;
    std::shared_ptr<rtc::LocalTrack> out;
    {
      std::lock_guard lk(mu_);
      // Registers the track on its first packet and again when its share changes, so that
      // readDownRTCP can find it for keyframe requests.
      if (share != last) {
        upTracks_[*share] = t;
        last = share;
      }
      // The shared pointer is copied out so that the write happens without mu_ and the track
      // outlives a concurrent OfferDown that clears the map.
      if (auto it = downTracks_.find(*share); it != downTracks_.end()) out = it->second.track;
    }
    if (!out) continue;
    // Packets that fail to be written are not counted, so WaitForwarded sees only those that went
    // out.
    if (base::Error err = out->WriteRaw(std::span<const uint8_t>(buf.data(), *n))) continue;
    std::lock_guard lk(mu_);
    ++forwarded_[*share];
    cv_.notify_all();
  }
}

void VideoServer::readDownRTCP(uint32_t share, std::shared_ptr<rtc::RtpSender> sender) {
  std::array<uint8_t, 1500> buf;
  for (;;) {
    auto n = sender->ReadRTCP(buf);
    if (!n.ok()) return;
    auto pkts = rtc::ParseRTCP(std::span<const uint8_t>(buf.data(), *n));
    if (!pkts.ok()) continue;
    const uint32_t ssrc = sender->SSRC();
    // One RTCP datagram counts as at most one request: a PLI and a FIR for our SSRC together raise
    // the counter by 1. Requests for other SSRCs are ignored.
    bool wants = false;
    for (const auto& p : *pkts) {
      if (const auto* pli = std::get_if<rtc::Pli>(&p); pli && pli->mediaSSRC == ssrc) wants = true;
      if (const auto* fir = std::get_if<rtc::Fir>(&p)) {
        for (const auto& e : fir->entries) wants = wants || e.ssrc == ssrc;
      }
    }
    if (!wants) continue;
    std::shared_ptr<rtc::RemoteTrack> up;
    std::function<void(uint32_t)> onKeyframe;
    {
      std::lock_guard lk(mu_);
      if (auto it = upTracks_.find(share); it != upTracks_.end()) up = it->second;
      onKeyframe = onKeyframe_;
    }
    {
      std::lock_guard lk(mu_);
      ++keyRequests_[share];
    }
    // Called without mu_, so the callback may itself call SendDown, which locks it.
    if (onKeyframe) onKeyframe(share);
    // up is null for a share the server sends itself; then the callback alone can react.
    if (up) base::IgnoreError(up->RequestKeyframe());
  }
}

base::Result<std::string> VideoServer::OfferDown(const std::vector<uint32_t>& shares, bool fresh) {
  std::shared_ptr<rtc::PeerConnection> pc;
  std::shared_ptr<rtc::PeerConnection> old;
  uint32_t gen = 0;
  {
    std::lock_guard lk(mu_);
    pc = down_;
    if (fresh && pc) {
      old = pc;
      retired_.push_back(pc);
      pc = nullptr;
      down_ = nullptr;
      // With the map empty, the loop below adds a track for each requested share to the new
      // connection.
      downTracks_.clear();
    }
  }
  if (old) base::IgnoreError(old->Close());
  if (!pc) {
    auto made = makePC(true);
    if (!made.ok()) return made.error();
    pc = *made;
  }
  std::vector<std::pair<uint32_t, std::shared_ptr<rtc::RtpSender>>> readers;
  {
    std::lock_guard lk(mu_);
    down_ = pc;
    // The number also goes on rising across fresh connections, so an answer meant for a replaced
    // connection cannot match the new one.
    gen = ++gen_;
    for (uint32_t share : shares) {
      // Offering {7} and then {7, 9} adds a track only for 9; a share listed twice is added once.
      if (downTracks_.count(share)) continue;
      auto track = rtc::LocalTrack::Create(rtc::H264Codec(), "s" + std::to_string(share), "voxharbor-screen");
      auto tr = pc->AddTransceiver(rtc::MediaKind::kVideo, rtc::Direction::kSendOnly, track);
      if (!tr.ok()) return tr.error();
      auto sender = (*tr)->Sender();
      downTracks_[share] = {track, sender};
      readers.emplace_back(share, sender);
    }
  }
  // Started only after the block above has released mu_, because spawn locks it and std::mutex is
  // not recursive.
  for (auto& [share, sender] : readers) {
    spawn([this, share = share, sender = sender] { readDownRTCP(share, sender); });
  }
  auto offer = pc->CreateOffer();
  if (!offer.ok()) return offer.error();
  if (base::Error err = pc->SetLocalDescription(*offer)) return err;
  return localJSON(*pc, gen, "offer");
}

base::Error VideoServer::AcceptDown(const std::string& answerJSON) {
  proto::VideoSDP answer;
  if (base::Error err = base::json::Unmarshal(answerJSON, answer)) return err;
  std::shared_ptr<rtc::PeerConnection> pc;
  {
    std::lock_guard lk(mu_);
    // After offers 1 and 2, an answer with generation 1 is refused and the connection is left
    // untouched.
    if (answer.Gen != gen_ || !down_) return kErrStaleAnswer;
    pc = down_;
  }
  return pc->SetRemoteDescription({"answer", answer.SDP});
}

base::Error VideoServer::SendDown(uint32_t share, std::span<const uint8_t> rtp) {
  std::shared_ptr<rtc::LocalTrack> out;
  {
    std::lock_guard lk(mu_);
    if (auto it = downTracks_.find(share); it != downTracks_.end()) out = it->second.track;
  }
  if (!out) return base::NewError("fake video server: share " + std::to_string(share) + " is not offered");
  return out->WriteRaw(rtp);
}

void VideoServer::OnKeyframeRequest(std::function<void(uint32_t share)> fn) {
  std::lock_guard lk(mu_);
  onKeyframe_ = std::move(fn);
}

uint32_t VideoServer::Gen() {
  std::lock_guard lk(mu_);
  return gen_;
}

// Polls every 5 ms, as nothing signals cv_ when the connection state changes. The state is checked
// before the deadline, so even a zero timeout gets one look.
bool VideoServer::WaitDownConnected(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (down_ && down_->ConnectionState() == rtc::PCState::kConnected) return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

bool VideoServer::WaitForwarded(uint32_t share, uint64_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // A share with no packets yet reads as 0, so n = 0 returns true at once. readUp notifies after
  // each counted packet.
  return cv_.wait_for(lk, timeout, [&] { return forwarded_[share] >= n; });
}

int VideoServer::KeyframeRequests(uint32_t share) {
  std::lock_guard lk(mu_);
  return keyRequests_[share];
}

}  // namespace voxharbor::fakeserver
