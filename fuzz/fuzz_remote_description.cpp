// SetRemoteDescription of an offer on a connection that is not started
// (no local description, so no network is touched): the first byte picks
// the connection (voice, screen publish, screen watch) and whether it
// already has a transceiver of its own; the rest is the description. A
// refused description changes nothing; an accepted one can be answered,
// and the answer parses.
#include <string>

#include "client/rtc/peer_connection.h"
#include "client/rtc/recipes.h"
#include "client/rtc/sdp/sdp.h"
#include "fuzz/fuzz_target.h"

namespace rtc = voxharbor::rtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string server = "127.0.0.1:9";
  auto recipe = [&] {
    switch (mode % 3) {
      case 0:
        return rtc::VoiceRecipe(true, nullptr, server, nullptr);
      case 1:
        return rtc::ScreenPublishRecipe(true, nullptr, server);
      default:
        return rtc::ScreenWatchRecipe(true, nullptr, server);
    }
  }();
  FUZZ_CHECK(recipe.ok());
  auto pc = rtc::PeerConnection::Create(std::move(*recipe), {});
  FUZZ_CHECK(pc.ok());
  if ((mode / 3) % 2 == 1) {
    if (mode % 3 == 1) {
      (void)(*pc)->AddTransceiver(rtc::MediaKind::kVideo, rtc::Direction::kSendOnly);
    } else {
      (void)(*pc)->AddTransceiver(rtc::MediaKind::kAudio, rtc::Direction::kSendRecv);
    }
  }
  const rtc::SignalingState before = (*pc)->GetSignalingState();
  const size_t transceivers = (*pc)->Transceivers().size();
  voxharbor::base::Error err = (*pc)->SetRemoteDescription({"offer", text});
  if (err) {
    FUZZ_CHECK((*pc)->GetSignalingState() == before);
    FUZZ_CHECK(!(*pc)->RemoteDescription());
    FUZZ_CHECK((*pc)->Transceivers().size() == transceivers);
  } else {
    FUZZ_DECODED();
    auto answer = (*pc)->CreateAnswer();
    if (answer.ok()) FUZZ_CHECK(rtc::ParseSDP(answer->sdp).ok());
  }
  (void)(*pc)->Close();
  return 0;
}
