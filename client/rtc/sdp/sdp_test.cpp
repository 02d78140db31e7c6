/*
 * Runs literal session descriptions through the SDP parser, the writer and the negotiation built
 * on them, and compares the resulting structs, error texts or whole written descriptions. The
 * server offer feeds both halves: the parse tests read it field by field and write it back, and
 * the negotiation tests answer it, some after swapping one substring in a copy. Offers and answers
 * made here are then handed to Agreed, which reduces a pair to what each section may carry. The
 * golden texts are compared byte by byte, so they also fix the writer's line order.
 */
#include "client/rtc/sdp/sdp.h"

#include <gtest/gtest.h>

#include "client/rtc/sdp/negotiate.h"

namespace voxharbor::rtc {
namespace {

// A voice offer as a server sends it: Opus under another number than ours,
// the audio-meta extension under a two-byte id, a second codec we do not
// know, wildcard feedback, an ssrc with msid, and one candidate.
constexpr std::string_view kServerOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS *\r\n"
    "a=fingerprint:sha-256 AB:CD:EF:01\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 96 0\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=ice-ufrag:srvU\r\n"
    "a=ice-pwd:srvPasswordSrvPassword\r\n"
    "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
    "a=extmap:17/sendrecv urn:voxharbor:audio-meta:1\r\n"
    "a=sendrecv\r\n"
    "a=msid:mix mixtrack\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:96 OPUS/48000/2\r\n"
    "a=fmtp:96 minptime=10;useinbandfec=1\r\n"
    "a=rtcp-fb:* transport-cc\r\n"
    "a=ssrc:1234 cname:srv\r\n"
    "a=ssrc:1234 msid:mix mixtrack\r\n"
    "a=candidate:1 1 udp 2130706431 203.0.113.7 50000 typ host\r\n"
    "a=end-of-candidates\r\n";

// Stops at the first failed ASSERT, since the later lines index into containers whose sizes those
// ASSERTs establish.
TEST(ParseSDP, ServerOffer) {
  auto d = ParseSDP(kServerOffer);
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(d->sessionId, "4611731400430051336");
  EXPECT_EQ(d->sessionVersion, "2");
  ASSERT_EQ(d->bundleGroups.size(), 1u);
  EXPECT_EQ(d->bundleGroups[0], std::vector<std::string>{"0"});
  EXPECT_TRUE(d->extmapAllowMixed);
  ASSERT_EQ(d->media.size(), 1u);
  const SdpMedia& m = d->media[0];
  EXPECT_EQ(m.media, "audio");
  EXPECT_EQ(m.mid, "0");
  EXPECT_TRUE(m.rtcpMux);
  // The offer has its fingerprint ahead of the m= line and none inside the section, so
  // FingerprintOf must fall back to the session's value.
  EXPECT_EQ(d->FingerprintOf(m), "sha-256 AB:CD:EF:01");
  EXPECT_EQ(m.iceUfrag, "srvU");
  ASSERT_EQ(m.codecs.size(), 2u);
  // The name keeps the spelling of the rtpmap line, and the wildcard feedback line has become an
  // entry of the codec itself, with an empty parameter.
  EXPECT_EQ(m.codecs[0], (SdpCodec{96, "OPUS", 48000, 2, "minptime=10;useinbandfec=1",
                                   {{"transport-cc", ""}}}));
  EXPECT_EQ(m.codecs[1].name, "PCMU");  // static payload type without rtpmap
  ASSERT_EQ(m.extmaps.size(), 2u);
  // The direction after the slash in 17/sendrecv is split from the id. An id above 14 cannot
  // travel in a one-byte RTP header extension, so it must survive parsing unchanged.
  EXPECT_EQ(m.extmaps[1], (SdpExtmap{17, "sendrecv", "urn:voxharbor:audio-meta:1"}));
  ASSERT_EQ(m.ssrcs.size(), 1u);
  // Two a=ssrc lines with the same number merge into one entry, the first giving the cname and the
  // second the msid, kept as stream and track in one string.
  EXPECT_EQ(m.ssrcs[0], (SdpSSRC{1234, "srv", "mix mixtrack"}));
  EXPECT_EQ(m.candidates.size(), 1u);
  EXPECT_TRUE(m.endOfCandidates);
}

// Structs are compared instead of texts, because the writer uses its own line order and spells
// wildcard feedback out per codec; the text may differ from the input while the meaning may not.
TEST(ParseSDP, RoundTrip) {
  auto d = ParseSDP(kServerOffer);
  ASSERT_TRUE(d.ok());
  auto again = ParseSDP(WriteSDP(*d));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *d);
  // LF line ends read the same.
  std::string lf(kServerOffer);
  // Erasing one character at the match removes the CR and keeps the LF, so the loop ends once no
  // CRLF pair is left.
  for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
  auto d2 = ParseSDP(lf);
  ASSERT_TRUE(d2.ok());
  EXPECT_EQ(*d2, *d);
}

// The input also has a media line without formats and an attribute with an empty name. Both are
// accepted, so what the writer makes of them has to be parseable again.
TEST(ParseSDP, WithoutOriginWritesAWellFormedOne) {
  auto d = ParseSDP("v=0\nm=audio 0 RTP\na=:0\n");
  ASSERT_TRUE(d.ok());
  std::string written = WriteSDP(*d);
  EXPECT_NE(written.find("o=- 0 0 IN IP4 127.0.0.1\r\n"), std::string::npos) << written;
  EXPECT_TRUE(ParseSDP(written).ok());
}

TEST(ParseSDP, Errors) {
  // Line numbers in the messages count from 1. The empty and the oversized input are reported
  // without one. The extmap rows sit just outside the valid range, 0 below and 256 above, and
  // payload type 200 does not fit the seven bits RTP has for it.
  struct Row {
    std::string in, err;
  } rows[] = {
      {"", "rtc: sdp: empty description"},
      {"\r\n\r\n", "rtc: sdp: empty description"},
      {"o=- 1 1 IN IP4 x\r\n", "rtc: sdp: line 1: description must begin with v=0"},
      {"v=0\r\nnonsense\r\n", "rtc: sdp: line 2: malformed line"},
      {"v=0\r\no=- 1\r\n", "rtc: sdp: line 2: bad origin"},
      {"v=0\r\nm=audio\r\n", "rtc: sdp: line 2: bad media line"},
      {"v=0\r\nm=audio x RTP 1\r\n", "rtc: sdp: line 2: bad media port"},
      {"v=0\r\nm=audio 9 RTP 1\r\na=rtpmap:200 x/1\r\n", "rtc: sdp: line 3: bad rtpmap"},
      {"v=0\r\nm=audio 9 RTP 1\r\na=rtpmap:1 opus\r\n", "rtc: sdp: line 3: bad rtpmap"},
      {"v=0\r\nm=audio 9 RTP 1\r\na=extmap:0 urn:x\r\n", "rtc: sdp: line 3: bad extmap id"},
      {"v=0\r\nm=audio 9 RTP 1\r\na=extmap:256 urn:x\r\n", "rtc: sdp: line 3: bad extmap id"},
      {"v=0\r\nm=audio 9 RTP 1\r\na=extmap:3 urn:x\r\na=extmap:3 urn:y\r\n",
       "rtc: sdp: line 4: duplicate extmap id"},
      {"v=0\r\nm=audio 9 RTP 1\r\na=ssrc:x cname:y\r\n", "rtc: sdp: line 3: bad ssrc"},
      {std::string(kMaxSDPBytes + 1, 'v'), "rtc: sdp: description too long"},
  };
  for (const auto& r : rows) {
    // The trace is cut because the last row is longer than kMaxSDPBytes.
    SCOPED_TRACE(r.in.substr(0, 60));
    auto d = ParseSDP(r.in);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().Message(), r.err);
  }
  std::string many = "v=0\r\n";
  for (size_t i = 0; i <= kMaxMediaSections; ++i) many += "m=audio 9 RTP 0\r\n";
  auto d = ParseSDP(many);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Message(), "rtc: sdp: line 66: too many media sections");
}

// Feedback lines from outside cannot multiply: wildcard lines are applied
// to every codec once each, repeats are kept once, and a codec holds at
// most kMaxFeedbackPerCodec entries however many lines a section has.
TEST(ParseSDP, FeedbackIsBounded) {
  std::string sdp = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF";
  // Takes the highest payload types, ending at 127, so that the section holds exactly
  // kMaxCodecsPerSection codecs and is still accepted.
  for (size_t pt = 128 - kMaxCodecsPerSection; pt < 128; ++pt) sdp += " " + std::to_string(pt);
  sdp += "\r\n";
  for (size_t pt = 128 - kMaxCodecsPerSection; pt < 128; ++pt) {
    sdp += "a=rtpmap:" + std::to_string(pt) + " H264/90000\r\n";
  }
  const std::string first = std::to_string(128 - kMaxCodecsPerSection);
  const std::string second = std::to_string(129 - kMaxCodecsPerSection);
  sdp += "a=rtcp-fb:" + first + " nack\r\na=rtcp-fb:" + first + " nack\r\n";
  // The current size in the x and y names makes them differ on each pass, so they cannot be
  // dropped as repeats. With a three-digit payload type a pass adds 50 characters plus the size
  // twice, 60 for a five-digit size, so the margin of 64 keeps the text within kMaxSDPBytes and
  // the length check does not hide the feedback limit.
  while (sdp.size() < kMaxSDPBytes - 64) {
    sdp += "a=rtcp-fb:* nack\r\na=rtcp-fb:* x" + std::to_string(sdp.size()) + "\r\n";
    sdp += "a=rtcp-fb:" + second + " y" + std::to_string(sdp.size()) + "\r\n";
  }
  auto d = ParseSDP(sdp);
  ASSERT_TRUE(d.ok()) << d.error().Message();
  ASSERT_EQ(d->media[0].codecs.size(), kMaxCodecsPerSection);
  size_t total = 0;
  for (const auto& c : d->media[0].codecs) {
    EXPECT_LE(c.feedback.size(), kMaxFeedbackPerCodec);
    total += c.feedback.size();
  }
  EXPECT_LE(total, kMaxCodecsPerSection * kMaxFeedbackPerCodec);
  // The first codec is named by two nack lines of its own and by every wildcard nack, which
  // together must give one entry. The second entry then comes from the wildcard x lines.
  const auto& fb = d->media[0].codecs[0].feedback;
  ASSERT_GE(fb.size(), 2u);
  EXPECT_EQ(fb[0], (RTCPFeedback{"nack", ""}));
  EXPECT_NE(fb[1], (RTCPFeedback{"nack", ""}));  // the repeat was kept once
  // Nothing of the wildcard lines is left among the other attributes.
  EXPECT_TRUE(d->media[0].other.empty());

  // Wildcards are applied after a codec's own lines, wherever they stand. The first one precedes
  // the rtpmap of 97 and still reaches it, and 97 lists its own ccm fir ahead of both wildcard
  // entries.
  auto small = ParseSDP(
      "v=0\r\nm=video 9 RTP 96 97\r\na=rtpmap:96 H264/90000\r\na=rtcp-fb:* nack\r\n"
      "a=rtpmap:97 VP8/90000\r\na=rtcp-fb:97 ccm fir\r\na=rtcp-fb:* nack pli\r\n");
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->media[0].codecs[0].feedback,
            (std::vector<RTCPFeedback>{{"nack", ""}, {"nack", "pli"}}));
  EXPECT_EQ(small->media[0].codecs[1].feedback,
            (std::vector<RTCPFeedback>{{"ccm", "fir"}, {"nack", ""}, {"nack", "pli"}}));
}

// Fixed values, so that the golden texts can spell them out.
LocalTransport OurTransport() {
  return LocalTransport{"ourU", "ourPasswordOurPassword", "sha-256 11:22:33",
                        {"1 1 udp 2130706431 127.0.0.1 40000 typ host"}, true};
}

// The payload type 96 and the extension id 17 are the offer's numbers. PCMU, the audio-level
// extension and the transport-cc feedback do not come back, while the fmtp line carries more
// parameters than the offer's.
constexpr std::string_view kGoldenAnswer =
    "v=0\r\n"
    "o=- 99 1 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS *\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:ourU\r\n"
    "a=ice-pwd:ourPasswordOurPassword\r\n"
    "a=fingerprint:sha-256 11:22:33\r\n"
    "a=setup:active\r\n"
    "a=mid:0\r\n"
    "a=extmap:17 urn:voxharbor:audio-meta:1\r\n"
    "a=sendrecv\r\n"
    "a=msid:voxharbor audio\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:96 OPUS/48000/2\r\n"
    "a=fmtp:96 minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1;maxaveragebitrate=510000\r\n"
    "a=ssrc:555 cname:me\r\n"
    "a=ssrc:555 msid:voxharbor audio\r\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host\r\n"
    "a=end-of-candidates\r\n";

// Follows a whole exchange from the answerer's side: parse the offer, build the answer, then
// derive from both what was agreed and how to reach the peer.
TEST(Negotiate, AnswerServerOffer) {
  auto offer = ParseSDP(kServerOffer);
  ASSERT_TRUE(offer.ok());
  auto engine = NewMediaEngine();
  std::vector<TransceiverDesc> trs = {
      {"0", MediaKind::kAudio, Direction::kSendRecv, false, "voxharbor", "audio", "me", 555}};
  // The last two arguments become the session id and version of the origin line, here o=- 99 1.
  auto answer = BuildAnswer(*offer, *engine, trs, OurTransport(), "99", 1);
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(WriteSDP(*answer), kGoldenAnswer);

  // The third argument tells whether the offer is ours. Here the server made it, so the remote
  // values such as SSRCs and track id are read from the offer.
  auto agreed = Agreed(*offer, *answer, false);
  ASSERT_TRUE(agreed.ok());
  ASSERT_EQ(agreed->size(), 1u);
  const AgreedSection& s = (*agreed)[0];
  EXPECT_FALSE(s.rejected);
  EXPECT_EQ(s.codecs[0].payloadType, 96);
  EXPECT_EQ(s.ExtensionID(kAudioMetaURI), 17);
  // 0 can stand for "not negotiated" because the parser refuses 0 as an extmap id.
  EXPECT_EQ(s.ExtensionID("urn:other"), 0);
  EXPECT_EQ(s.direction, Direction::kSendRecv);
  ASSERT_EQ(s.remoteSSRCs.size(), 1u);
  EXPECT_EQ(s.remoteSSRCs[0].ssrc, 1234u);
  EXPECT_EQ(s.remoteTrack, "mixtrack");

  // The setup value is reported as the description has it; choosing a role in reply to actpass is
  // the job of BuildAnswer.
  auto t = TransportOf(*offer);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->ufrag, "srvU");
  EXPECT_EQ(t->setup, "actpass");
  EXPECT_EQ(t->candidates.size(), 1u);
}

// Refused sections keep their index in the answer and get port 0, since SDP pairs the media
// sections of offer and answer by position. They leave the bundle group, and the data channel
// section still repeats its format because a media line needs one. One accepted section is enough
// for the answer to succeed.
TEST(Negotiate, RejectsUnknownSections) {
  std::string text(kServerOffer);
  // 16 is the length of the text replaced; the new group names the two sections appended below.
  text.replace(text.find("a=group:BUNDLE 0"), 16, "a=group:BUNDLE 0 1 2");
  text +=
      "m=video 9 UDP/TLS/RTP/SAVPF 98\r\na=mid:1\r\na=rtpmap:98 VP8/90000\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\n";
  auto offer = ParseSDP(text);
  ASSERT_TRUE(offer.ok());
  auto engine = NewMediaEngine();
  std::vector<TransceiverDesc> trs(3);
  trs[0] = {"0", MediaKind::kAudio, Direction::kRecvOnly};
  trs[1] = {"1", MediaKind::kVideo, Direction::kRecvOnly};
  // The data channel has no media kind of its own, so its entry is an inactive, stopped one that
  // only holds the place of mid 2.
  trs[2] = {"2", MediaKind::kAudio, Direction::kInactive, true};
  auto answer = BuildAnswer(*offer, *engine, trs, OurTransport(), "1", 1);
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer->media.size(), 3u);
  EXPECT_EQ(answer->media[0].direction, Direction::kRecvOnly);
  // A section that sends nothing announces no stream or track.
  EXPECT_TRUE(answer->media[0].msidStream.empty());
  EXPECT_EQ(answer->media[1].port, 0);
  EXPECT_EQ(answer->media[2].port, 0);
  EXPECT_EQ(answer->media[2].formats, std::vector<std::string>{"webrtc-datachannel"});
  EXPECT_EQ(answer->bundleGroups[0], std::vector<std::string>{"0"});
  auto agreed = Agreed(*offer, *answer, false);
  ASSERT_TRUE(agreed.ok());
  EXPECT_FALSE((*agreed)[0].rejected);
  EXPECT_TRUE((*agreed)[1].rejected);
  EXPECT_TRUE((*agreed)[2].rejected);
}

// Opus at 16000 Hz does not match ours at 48000, and the PCMU left in the offer does not help
// either. As this is the offer's one section, the whole answer fails, unlike above where another
// section was accepted.
TEST(Negotiate, NoCommonCodec) {
  std::string text(kServerOffer);
  text.replace(text.find("OPUS/48000/2"), 12, "OPUS/16000/2");
  auto offer = ParseSDP(text);
  ASSERT_TRUE(offer.ok());
  auto engine = NewMediaEngine();
  std::vector<TransceiverDesc> trs = {{"0", MediaKind::kAudio, Direction::kSendRecv}};
  auto answer = BuildAnswer(*offer, *engine, trs, OurTransport(), "1", 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().Message(), "rtc: no media section could be accepted");
}

// Payload types play no part in the match, and names compare without case. Zero channels count as
// one, as in the PCMU row. For H264 the packetization-mode must agree, a missing one differing
// from 1, while the profile-level-id may differ, as 42e01f and 640c1f do.
TEST(Negotiate, CodecMatching) {
  struct Row {
    SdpCodec a, b;
    bool match;
  } rows[] = {
      {{111, "opus", 48000, 2}, {96, "OPUS", 48000, 2}, true},
      {{111, "opus", 48000, 2}, {96, "opus", 48000, 1}, false},
      {{0, "PCMU", 8000, 0}, {0, "pcmu", 8000, 1}, true},
      {{111, "opus", 48000, 2}, {111, "opus", 16000, 2}, false},
      {{102, "H264", 90000, 0, "packetization-mode=1;profile-level-id=42e01f"},
       {125, "h264", 90000, 0, "profile-level-id=640c1f;packetization-mode=1"}, true},
      {{102, "H264", 90000, 0, "packetization-mode=1"}, {97, "H264", 90000, 0, ""}, false},
      {{102, "H264", 90000}, {97, "VP8", 90000}, false},
  };
  // Each pair is tried both ways round, because the result must not depend on which side made the
  // offer.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.a.name + "/" + r.b.name + " " + r.b.fmtp);
    EXPECT_EQ(CodecMatches(r.a, r.b), r.match);
    EXPECT_EQ(CodecMatches(r.b, r.a), r.match);
  }
}

// The second section belongs to a stopped transceiver: it is written with port 0, a format, the
// connection line and its mid, without transport or codec attributes. It stays in the text so that
// later offers keep the order of sections.
constexpr std::string_view kGoldenOffer =
    "v=0\r\n"
    "o=- 7 3 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "a=msid-semantic: WMS *\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:ourU\r\n"
    "a=ice-pwd:ourPasswordOurPassword\r\n"
    "a=fingerprint:sha-256 11:22:33\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sendonly\r\n"
    "a=msid:voxharbor-screen s5\r\n"
    "a=rtcp-mux\r\n"
    "a=rtcp-rsize\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "a=rtcp-fb:102 nack\r\n"
    "a=rtcp-fb:102 nack pli\r\n"
    "a=rtcp-fb:102 ccm fir\r\n"
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=ssrc:42 cname:me\r\n"
    "a=ssrc:42 msid:voxharbor-screen s5\r\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host\r\n"
    "a=end-of-candidates\r\n"
    "m=video 0 UDP/TLS/RTP/SAVPF 102\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:1\r\n";

TEST(Negotiate, OfferAndRenegotiate) {
  auto engine = NewVideoMediaEngine();
  std::vector<TransceiverDesc> trs = {
      {"0", MediaKind::kVideo, Direction::kSendOnly, false, "voxharbor-screen", "s5", "me", 42},
      {"1", MediaKind::kVideo, Direction::kInactive, true},
  };
  SessionDescription offer = BuildOffer(*engine, trs, OurTransport(), "7", 3);
  // The stopped section is left out of the bundle.
  offer.bundleGroups[0] = {"0", "1"};
  EXPECT_EQ(WriteSDP(offer), kGoldenOffer);
  // Built anew because the group was overwritten by hand to fit the golden text; this checks the
  // group BuildOffer itself makes.
  offer = BuildOffer(*engine, trs, OurTransport(), "7", 3);
  EXPECT_EQ(offer.bundleGroups[0], std::vector<std::string>{"0"});

  // The server answers with its own payload number for H.264 and recvonly.
  std::string answerText =
      "v=0\r\no=- 5 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\n"
      "a=ice-ufrag:u\r\na=ice-pwd:p\r\na=fingerprint:sha-256 AA\r\na=setup:active\r\n"
      "a=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=1\r\na=rtcp-fb:102 nack\r\n"
      "m=video 0 UDP/TLS/RTP/SAVPF 102\r\na=mid:1\r\n";
  auto answer = ParseSDP(answerText);
  ASSERT_TRUE(answer.ok());
  auto agreed = Agreed(offer, *answer, true);
  ASSERT_TRUE(agreed.ok()) << agreed.error().Message();
  // Directions are given from our side, so the server's recvonly turns into our sendonly.
  EXPECT_EQ((*agreed)[0].direction, Direction::kSendOnly);
  EXPECT_EQ((*agreed)[0].codecs[0].payloadType, 102);
  EXPECT_TRUE((*agreed)[1].rejected);

  // Renegotiation: the same mids in the same order, a new section added.
  trs[1] = {"1", MediaKind::kVideo, Direction::kSendOnly, false, "voxharbor-screen", "s6", "me", 43};
  // The section that had port 0 comes back to life under the same mid and position. It gets port
  // 9, the usual placeholder while ICE finds the real address, and no candidates, as it shares the
  // transport of the first bundled section.
  SessionDescription again = BuildOffer(*engine, trs, OurTransport(), "7", 4);
  ASSERT_EQ(again.media.size(), 2u);
  EXPECT_EQ(again.media[0].mid, "0");
  EXPECT_EQ(again.media[1].mid, "1");
  EXPECT_EQ(again.media[1].port, 9);
  EXPECT_EQ(again.media[1].msidTrack, "s6");
  EXPECT_TRUE(again.media[1].candidates.empty());
  EXPECT_EQ(again.bundleGroups[0], (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(again.sessionVersion, "4");

  // An answer that names a number we never offered agrees on nothing.
  std::string bad = answerText;
  // Each find hits the first section. Its fmtp and rtcp-fb lines still name 102, which the media
  // line no longer lists, and the parser accepts that. Agreed reports the mismatch as a rejected
  // section, not as an error.
  bad.replace(bad.find("SAVPF 102"), 9, "SAVPF 120");
  bad.replace(bad.find("rtpmap:102"), 10, "rtpmap:120");
  auto badAnswer = ParseSDP(bad);
  ASSERT_TRUE(badAnswer.ok());
  auto none = Agreed(offer, *badAnswer, true);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE((*none)[0].rejected);
}

TEST(Negotiate, SetupRoles) {
  auto engine = NewMediaEngine();
  std::vector<TransceiverDesc> trs = {{"0", MediaKind::kAudio, Direction::kSendRecv}};
  // DTLS needs one client and one server, so the answer takes the role opposite to a fixed one,
  // and active when the offer leaves the choice open.
  for (auto [remote, ours] : {std::pair{"actpass", "active"}, {"active", "passive"}, {"passive", "active"}}) {
    SCOPED_TRACE(remote);
    std::string text(kServerOffer);
    text.replace(text.find("a=setup:actpass"), 15, std::string("a=setup:") + remote);
    auto offer = ParseSDP(text);
    ASSERT_TRUE(offer.ok());
    auto answer = BuildAnswer(*offer, *engine, trs, OurTransport(), "1", 1);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->media[0].setup, ours);
  }
}

// Mends one lack at a time to reach the next check. In the last step the fingerprint is still
// missing, yet the message is about sections: those with port 0 are passed over before their
// contents are looked at.
TEST(Negotiate, TransportErrors) {
  auto d = ParseSDP("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=mid:0\r\n");
  ASSERT_TRUE(d.ok());
  auto t = TransportOf(*d);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Message(), "rtc: description lacks ICE credentials");
  d->media[0].iceUfrag = "u";
  d->media[0].icePwd = "p";
  EXPECT_EQ(TransportOf(*d).error().Message(), "rtc: description lacks a DTLS fingerprint");
  d->media[0].port = 0;
  EXPECT_EQ(TransportOf(*d).error().Message(), "rtc: description has no accepted media section");
}

// Spaces after a semicolon are skipped, keys compare without case, so b finds B=2, and an absent
// key gives an empty string.
TEST(Fmtp, Value) {
  EXPECT_EQ(FmtpValue("a=1;packetization-mode=1; b=2", "packetization-mode"), "1");
  EXPECT_EQ(FmtpValue("a=1; B=2", "b"), "2");
  EXPECT_EQ(FmtpValue("a=1", "c"), "");
}

}  // namespace
}  // namespace voxharbor::rtc
