// Session descriptions: parsing and writing the SDP subset WebRTC uses.
//
// Holds one session with its media sections: BUNDLE groups, rtcp-mux,
// extmap (one- and two-byte header extension ids, extmap-allow-mixed),
// msid and ssrc lines, mid, ICE credentials and candidates, the DTLS
// fingerprint and setup role. Attribute lines this layer does not model are
// kept in order and written back unchanged.
//
//   auto desc = ParseSDP(text);
//   if (!desc.ok()) return desc.error();
//   for (const auto& m : desc->media) ...
//   std::string again = WriteSDP(*desc);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/rtc/recipes.h"

namespace voxharbor::rtc {

// Limits on a description from outside. Descriptions are already cut to
// 256 KiB by the peers; these bound what one of them can make us hold.
inline constexpr size_t kMaxSDPBytes = 262144;
inline constexpr size_t kMaxMediaSections = 64;
inline constexpr size_t kMaxCodecsPerSection = 64;
inline constexpr size_t kMaxExtmapsPerSection = 32;
inline constexpr size_t kMaxSSRCsPerSection = 16;
inline constexpr size_t kMaxCandidatesPerSection = 256;
// Feedback entries kept per codec: a handful are real ("nack", "nack pli",
// "ccm fir", "transport-cc", "goog-remb"); repeats are kept once and the
// rest left out, so wildcard lines cannot multiply into every codec.
inline constexpr size_t kMaxFeedbackPerCodec = 16;

// Direction of a media section.
enum class Direction { kSendRecv, kSendOnly, kRecvOnly, kInactive };
std::string_view DirectionName(Direction d);
// Reverse: the direction as the other side sees it.
Direction Reverse(Direction d);
bool Sends(Direction d);
bool Receives(Direction d);

// SdpCodec: one payload format of a section (rtpmap, fmtp, rtcp-fb).
struct SdpCodec {
  uint8_t payloadType = 0;
  std::string name{};  // encoding name as written, e.g. "opus", "H264"
  uint32_t clockRate = 0;
  uint16_t channels = 0;  // 0 when not written
  std::string fmtp{};
  std::vector<RTCPFeedback> feedback{};
  friend bool operator==(const SdpCodec&, const SdpCodec&) = default;
};

// SdpExtmap: "a=extmap:<id>[/<direction>] <uri>".
struct SdpExtmap {
  uint16_t id = 0;
  std::string direction{};  // empty when not written
  std::string uri{};
  friend bool operator==(const SdpExtmap&, const SdpExtmap&) = default;
};

// SdpSSRC: the ssrc lines of one source.
struct SdpSSRC {
  uint32_t ssrc = 0;
  std::string cname{};
  std::string msid{};  // "stream track" of "a=ssrc:<n> msid:..."
  friend bool operator==(const SdpSSRC&, const SdpSSRC&) = default;
};

// SdpMedia: one "m=" section.
struct SdpMedia {
  std::string media{};  // "audio", "video", "application", ...
  uint16_t port = 9;  // 0 = rejected section
  std::string proto = "UDP/TLS/RTP/SAVPF";
  std::vector<std::string> formats{};  // as on the m= line
  std::string connection = "IN IP4 0.0.0.0";
  std::string mid{};
  Direction direction = Direction::kSendRecv;
  bool rtcpMux = false;
  bool rtcpRsize = false;
  std::vector<SdpCodec> codecs{};
  std::vector<SdpExtmap> extmaps{};
  std::string msidStream{}, msidTrack{};  // "a=msid:<stream> <track>"
  std::vector<SdpSSRC> ssrcs{};
  std::vector<std::vector<uint32_t>> ssrcGroupsFID{};  // "a=ssrc-group:FID a b"
  std::string iceUfrag{}, icePwd{};
  std::string fingerprint{};  // "<hash> <value>" as written
  std::string setup{};        // "actpass", "active", "passive"
  std::vector<std::string> candidates{};  // text after "a=candidate:"
  bool endOfCandidates = false;
  std::vector<std::string> other{};  // other attribute lines without "a="

  // Kind: audio or video; false for other media.
  bool Kind(MediaKind* kind) const;
  const SdpCodec* CodecByPT(uint8_t pt) const;
  friend bool operator==(const SdpMedia&, const SdpMedia&) = default;
};

// SessionDescription: the whole description.
struct SessionDescription {
  std::string originUser = "-";
  std::string sessionId{};
  std::string sessionVersion{};
  std::string originAddress = "IN IP4 127.0.0.1";
  std::string sessionName = "-";
  std::string timing = "0 0";
  std::vector<std::vector<std::string>> bundleGroups{};  // mids of each "a=group:BUNDLE"
  bool extmapAllowMixed = false;
  bool iceLite = false;
  std::string msidSemantic{};  // e.g. "WMS *"
  std::string iceUfrag{}, icePwd{}, fingerprint{}, setup{};  // session-level values
  std::vector<std::string> iceOptions{};
  std::vector<std::string> other{};
  std::vector<SdpMedia> media{};

  // The ICE credentials, fingerprint and setup of a section, falling back
  // to the session-level values.
  std::string UfragOf(const SdpMedia& m) const { return m.iceUfrag.empty() ? iceUfrag : m.iceUfrag; }
  std::string PwdOf(const SdpMedia& m) const { return m.icePwd.empty() ? icePwd : m.icePwd; }
  std::string FingerprintOf(const SdpMedia& m) const {
    return m.fingerprint.empty() ? fingerprint : m.fingerprint;
  }
  std::string SetupOf(const SdpMedia& m) const { return m.setup.empty() ? setup : m.setup; }
  friend bool operator==(const SessionDescription&, const SessionDescription&) = default;
};

// ParseSDP: reads a description (CRLF or LF line ends). Errors begin with
// "rtc: sdp: " and never quote the input.
base::Result<SessionDescription> ParseSDP(std::string_view text);

// WriteSDP: the description's text with CRLF line ends.
std::string WriteSDP(const SessionDescription& desc);

// CodecMatches: whether two codecs are the same format: equal names (in
// any case), clock rates and channel counts (0 read as 1 for audio), and
// for H.264 the same packetization mode.
bool CodecMatches(const SdpCodec& a, const SdpCodec& b);

// ToSdpCodec: a registered codec record as a payload format.
SdpCodec ToSdpCodec(const CodecRecord& rec);

// FmtpValue: the value of one key in an fmtp text, or empty.
std::string FmtpValue(std::string_view fmtp, std::string_view key);

}  // namespace voxharbor::rtc
