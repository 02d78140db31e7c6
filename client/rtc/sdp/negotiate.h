// Offer and answer: building our descriptions and reading what was agreed.
//
// The peer connection keeps one TransceiverDesc per media section (in
// section order, matched by mid on renegotiation) and calls BuildOffer or
// BuildAnswer with the local transport; Agreed then reads the negotiated
// codecs, header-extension ids, directions and remote sources from the
// offer and the answer.
//
//   auto answer = BuildAnswer(offer, engine, transceivers, transport, sid, 2);
//   auto agreed = Agreed(offer, *answer, /*localIsOfferer=*/false);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "client/rtc/recipes.h"
#include "client/rtc/sdp/sdp.h"

namespace voxharbor::rtc {

// LocalTransport: our ICE credentials, DTLS fingerprint and the candidates
// gathered so far.
struct LocalTransport {
  std::string ufrag{}, pwd{};
  std::string fingerprint{};  // "sha-256 AB:CD:..."
  std::vector<std::string> candidates{};  // text after "a=candidate:"
  bool gatheringDone = false;
};

// TransceiverDesc: one of our media sections.
struct TransceiverDesc {
  std::string mid{};
  MediaKind kind = MediaKind::kAudio;
  Direction direction = Direction::kSendRecv;  // what we want
  bool stopped = false;
  // The track we send, when there is one.
  std::string streamId{}, trackId{}, cname{};
  uint32_t ssrc = 0;
};

// BuildOffer: an offer with our payload numbers and header-extension ids
// (1, 2, ... in registration order), every section bundled on the first
// transport, DTLS role "actpass".
SessionDescription BuildOffer(const MediaEngine& engine, const std::vector<TransceiverDesc>& trs,
                              const LocalTransport& transport, const std::string& sessionId,
                              uint64_t version);

// BuildAnswer: the answer to a remote offer, one TransceiverDesc per offer
// section in order. Codecs are matched by name and clock rate and answered
// with the offer's payload numbers; header extensions we registered keep
// the offer's ids; a section without a common codec, of another media kind,
// or stopped is rejected (port 0). Fails when no section is accepted or the
// offer lacks ICE credentials or a fingerprint.
base::Result<SessionDescription> BuildAnswer(const SessionDescription& offer,
                                             const MediaEngine& engine,
                                             const std::vector<TransceiverDesc>& trs,
                                             const LocalTransport& transport,
                                             const std::string& sessionId, uint64_t version);

// AgreedSection: what both sides agreed for one section.
struct AgreedSection {
  std::string mid{};
  MediaKind kind = MediaKind::kAudio;
  bool rejected = false;
  Direction direction = Direction::kInactive;  // as seen from our side
  std::vector<SdpCodec> codecs{};  // agreed formats, the first one is sent
  std::vector<SdpExtmap> extensions{};
  std::vector<SdpSSRC> remoteSSRCs{};
  std::string remoteStream{}, remoteTrack{};
  // ExtensionID: the agreed id of a header extension, 0 when none.
  uint16_t ExtensionID(std::string_view uri) const;
};

// RemoteTransport: the remote side's ICE and DTLS parameters.
struct RemoteTransport {
  std::string ufrag{}, pwd{}, fingerprint{}, setup{};
  std::vector<std::string> candidates{};
};

// Agreed: the sections agreed by an offer and its answer.
base::Result<std::vector<AgreedSection>> Agreed(const SessionDescription& offer,
                                                const SessionDescription& answer,
                                                bool localIsOfferer);

// TransportOf: the ICE and DTLS parameters of a description's first
// accepted (bundled) section; candidates of every section.
base::Result<RemoteTransport> TransportOf(const SessionDescription& desc);

}  // namespace voxharbor::rtc
