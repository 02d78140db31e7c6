// Offer and answer; see negotiate.h.
#include "client/rtc/sdp/negotiate.h"

#include <algorithm>

namespace voxharbor::rtc {
namespace {

std::string MediaName(MediaKind k) { return k == MediaKind::kAudio ? "audio" : "video"; }

// Sections share one transport, so each gets the same credentials and fingerprint, while the
// candidates are written only into the section marked as first.
void AddTransport(SdpMedia& m, const LocalTransport& t, const std::string& setup, bool first) {
  m.iceUfrag = t.ufrag;
  m.icePwd = t.pwd;
  m.fingerprint = t.fingerprint;
  m.setup = setup;
  if (first) {
    m.candidates = t.candidates;
    m.endOfCandidates = t.gatheringDone;
  }
}

// Needs m.direction to be set already, since a section that does not send names no track. A zero
// ssrc leaves out the source line but keeps the stream and track names. The joined "stream track"
// text has the form that Agreed splits at the space.
void AddSource(SdpMedia& m, const TransceiverDesc& tr) {
  if (!Sends(m.direction) || tr.trackId.empty()) return;
  m.msidStream = tr.streamId;
  m.msidTrack = tr.trackId;
  if (tr.ssrc != 0) {
    m.ssrcs.push_back(SdpSSRC{tr.ssrc, tr.cname, tr.streamId + " " + tr.trackId});
  }
}

// Both directions must be seen from the same side. Send-receive with receive-only gives
// receive-only; send-only with receive-only gives inactive.
Direction Intersect(Direction want, Direction allowed) {
  bool send = Sends(want) && Sends(allowed), recv = Receives(want) && Receives(allowed);
  if (send && recv) return Direction::kSendRecv;
  if (send) return Direction::kSendOnly;
  if (recv) return Direction::kRecvOnly;
  return Direction::kInactive;
}

// Type and parameter must both match, so {"nack", ""} does not pair with {"nack", "pli"}. The
// result keeps the order of a.
std::vector<RTCPFeedback> CommonFeedback(const std::vector<RTCPFeedback>& a,
                                         const std::vector<RTCPFeedback>& b) {
  std::vector<RTCPFeedback> out;
  for (const auto& x : a) {
    if (std::find(b.begin(), b.end(), x) != b.end()) out.push_back(x);
  }
  return out;
}

// Port 0 refuses a section while it keeps its place, because offer and answer are paired by index
// and Agreed compares mid and media. The "0" stands in when no format was offered, since a media
// line needs at least one.
SdpMedia Rejected(const SdpMedia& offered) {
  SdpMedia m;
  m.media = offered.media;
  m.port = 0;
  m.proto = offered.proto;
  m.formats = offered.formats.empty() ? std::vector<std::string>{"0"} : offered.formats;
  m.mid = offered.mid;
  m.direction = Direction::kInactive;
  return m;
}

}  // namespace

// Writes one section per transceiver, in the order given. Callers must keep that order, because
// BuildAnswer matches its own transceivers to the sections by index.
SessionDescription BuildOffer(const MediaEngine& engine, const std::vector<TransceiverDesc>& trs,
                              const LocalTransport& transport, const std::string& sessionId,
                              uint64_t version) {
  SessionDescription d;
  d.sessionId = sessionId;
  d.sessionVersion = std::to_string(version);
  d.msidSemantic = "WMS *";
  std::vector<std::string> bundle;
  bool first = true;
  for (const auto& tr : trs) {
    SdpMedia m;
    m.media = MediaName(tr.kind);
    m.mid = tr.mid;
    // A stopped transceiver still takes up a section, so later indices do not shift. It leaves the
    // loop before first is cleared, so the candidates go to the first live section, and its mid
    // stays out of the bundle.
    if (tr.stopped) {
      m.port = 0;
      for (const auto& c : engine.Codecs(tr.kind)) m.formats.push_back(std::to_string(c.payloadType));
      if (m.formats.empty()) m.formats.push_back("0");
      m.direction = Direction::kInactive;
      d.media.push_back(std::move(m));
      continue;
    }
    m.direction = tr.direction;
    m.rtcpMux = true;
    m.rtcpRsize = true;
    for (const auto& c : engine.Codecs(tr.kind)) {
      m.formats.push_back(std::to_string(c.payloadType));
      m.codecs.push_back(ToSdpCodec(c));
    }
    uint16_t id = 1;
    for (const auto& e : engine.Extensions()) {
      if (e.kind == tr.kind) m.extmaps.push_back(SdpExtmap{id, "", e.uri});
      // The id counts extensions of the other kind too. With an audio extension followed by a
      // video one, the video section uses id 2, so an id never means two different URIs within one
      // bundle.
      ++id;
    }
    AddTransport(m, transport, "actpass", first);
    AddSource(m, tr);
    first = false;
    bundle.push_back(tr.mid);
    d.media.push_back(std::move(m));
  }
  if (!bundle.empty()) d.bundleGroups.push_back(bundle);
  return d;
}

base::Result<SessionDescription> BuildAnswer(const SessionDescription& offer,
                                             const MediaEngine& engine,
                                             const std::vector<TransceiverDesc>& trs,
                                             const LocalTransport& transport,
                                             const std::string& sessionId, uint64_t version) {
  // trs[i] is read for each offered section below, so the counts must agree before the loop
  // starts.
  if (trs.size() != offer.media.size()) {
    return base::NewError("rtc: answer needs one transceiver per offered section");
  }
  SessionDescription d;
  d.sessionId = sessionId;
  d.sessionVersion = std::to_string(version);
  d.msidSemantic = "WMS *";
  d.extmapAllowMixed = offer.extmapAllowMixed;
  std::string setup = "active";
  std::vector<std::string> bundle;
  bool first = true;
  for (size_t i = 0; i < offer.media.size(); ++i) {
    const SdpMedia& om = offer.media[i];
    const TransceiverDesc& tr = trs[i];
    MediaKind kind;
    // Kind must come first: it fills in kind, which the later comparison reads, and a failure
    // stops the evaluation before that.
    if (!om.Kind(&kind) || om.port == 0 || tr.stopped || kind != tr.kind ||
        om.proto.find("RTP") == std::string::npos) {
      d.media.push_back(Rejected(om));
      continue;
    }
    SdpMedia m;
    m.media = om.media;
    m.proto = om.proto;
    m.mid = om.mid;
    for (const auto& oc : om.codecs) {
      for (const auto& rec : engine.Codecs(kind)) {
        SdpCodec ours = ToSdpCodec(rec);
        if (!CodecMatches(oc, ours)) continue;
        SdpCodec c = ours;
        // The answer has to use the offer's number. If H.264 is offered as 96 and registered here
        // as 102, the answer says 96. The name keeps the offer's spelling, feedback shrinks to
        // what both sides have, and the remaining fields come from our own record.
        c.payloadType = oc.payloadType;
        c.name = oc.name;
        c.feedback = CommonFeedback(ours.feedback, oc.feedback);
        m.codecs.push_back(std::move(c));
        break;
      }
      if (!m.codecs.empty()) break;  // one format per section: the one we send
    }
    if (m.codecs.empty()) {
      d.media.push_back(Rejected(om));
      continue;
    }
    m.formats.push_back(std::to_string(m.codecs[0].payloadType));
    for (const auto& oe : om.extmaps) {
      for (const auto& e : engine.Extensions()) {
        // The id is taken from the offer, not from our own registration order, so both sides read
        // the same number in a packet.
        if (e.kind == kind && e.uri == oe.uri) m.extmaps.push_back(SdpExtmap{oe.id, "", oe.uri});
      }
    }
    // The offer speaks from the remote side, so it is reversed first. An offered send-only becomes
    // receive-only for us, and a local send-receive is then narrowed to receive-only.
    m.direction = Intersect(tr.direction, Reverse(om.direction));
    m.rtcpMux = true;
    m.rtcpRsize = om.rtcpRsize;
    std::string remoteSetup = offer.SetupOf(om);
    // One side must start the DTLS handshake and the other wait. We take the active part unless
    // the remote side has claimed it, so "actpass" and "passive" both give "active".
    setup = remoteSetup == "active" ? "passive" : "active";
    AddTransport(m, transport, setup, first);
    AddSource(m, tr);
    first = false;
    bundle.push_back(m.mid);
    d.media.push_back(std::move(m));
  }
  // An answer made up only of refused sections would carry no transport, so it is reported as an
  // error.
  if (bundle.empty()) return base::NewError("rtc: no media section could be accepted");
  d.bundleGroups.push_back(bundle);
  return d;
}

// Returns 0 when the extension was not agreed. BuildOffer numbers from 1, so 0 cannot be one of
// its ids.
uint16_t AgreedSection::ExtensionID(std::string_view uri) const {
  for (const auto& e : extensions) {
    if (e.uri == uri) return e.id;
  }
  return 0;
}

// Pairs the two descriptions by index and states the outcome from the local side. Refused sections
// stay in the result with rejected set, so its indices match those of the descriptions.
base::Result<std::vector<AgreedSection>> Agreed(const SessionDescription& offer,
                                                const SessionDescription& answer,
                                                bool localIsOfferer) {
  if (answer.media.size() != offer.media.size()) {
    return base::NewError("rtc: answer and offer differ in media sections");
  }
  std::vector<AgreedSection> out;
  const SessionDescription& remote = localIsOfferer ? answer : offer;
  for (size_t i = 0; i < answer.media.size(); ++i) {
    const SdpMedia& am = answer.media[i];
    const SdpMedia& om = offer.media[i];
    if (am.mid != om.mid || am.media != om.media) {
      return base::NewError("rtc: answer sections do not match the offer");
    }
    AgreedSection s;
    s.mid = am.mid;
    if (!am.Kind(&s.kind) || am.port == 0 || om.port == 0 || am.codecs.empty()) {
      s.rejected = true;
      out.push_back(std::move(s));
      continue;
    }
    // Codecs the answer names must have been offered under the same number.
    for (const auto& c : am.codecs) {
      const SdpCodec* oc = om.CodecByPT(c.payloadType);
      // Either way the local side's own entry is kept: the offered one when we made the offer, the
      // answered one when we wrote the answer. A codec whose number was not offered is ignored,
      // and a section left with none is rejected.
      if (oc && CodecMatches(*oc, c)) s.codecs.push_back(localIsOfferer ? *oc : c);
    }
    if (s.codecs.empty()) {
      s.rejected = true;
      out.push_back(std::move(s));
      continue;
    }
    // Header extensions of the answer that the offer had with the same id.
    for (const auto& e : am.extmaps) {
      for (const auto& oe : om.extmaps) {
        if (oe.id == e.id && oe.uri == e.uri) s.extensions.push_back(e);
      }
    }
    // An answer of receive-only means that we, the offerer, send only. As the answerer, the
    // direction is already ours.
    s.direction = localIsOfferer ? Reverse(am.direction) : am.direction;
    if (localIsOfferer) {
      // Our offered direction limits what the answer may pick.
      s.direction = Intersect(s.direction, om.direction);
    }
    const SdpMedia& rm = remote.media[i];
    s.remoteSSRCs = rm.ssrcs;
    s.remoteStream = rm.msidStream;
    s.remoteTrack = rm.msidTrack;
    // Without a stream name on the section itself, the first source's text is split instead: "s1
    // t1" gives stream s1 and track t1. With no space the whole text becomes the stream and the
    // track name is left as it was.
    if (s.remoteStream.empty() && !rm.ssrcs.empty() && !rm.ssrcs[0].msid.empty()) {
      auto sp = rm.ssrcs[0].msid.find(' ');
      s.remoteStream = rm.ssrcs[0].msid.substr(0, sp);
      if (sp != std::string::npos) s.remoteTrack = rm.ssrcs[0].msid.substr(sp + 1);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Credentials, fingerprint and setup come from the first section that is not refused, while
// candidates are gathered from all such sections in order, repeats included.
base::Result<RemoteTransport> TransportOf(const SessionDescription& desc) {
  RemoteTransport t;
  bool found = false;
  for (const auto& m : desc.media) {
    // A refused section made by Rejected carries no credentials, so reading one first would
    // wrongly fail the checks at the end.
    if (m.port == 0) continue;
    if (!found) {
      t.ufrag = desc.UfragOf(m);
      t.pwd = desc.PwdOf(m);
      t.fingerprint = desc.FingerprintOf(m);
      t.setup = desc.SetupOf(m);
      found = true;
    }
    for (const auto& c : m.candidates) t.candidates.push_back(c);
  }
  if (!found) return base::NewError("rtc: description has no accepted media section");
  if (t.ufrag.empty() || t.pwd.empty()) return base::NewError("rtc: description lacks ICE credentials");
  if (t.fingerprint.empty()) return base::NewError("rtc: description lacks a DTLS fingerprint");
  return t;
}

}  // namespace voxharbor::rtc
