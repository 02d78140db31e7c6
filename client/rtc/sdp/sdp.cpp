// Session descriptions; see sdp.h.
#include "client/rtc/sdp/sdp.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace voxharbor::rtc {
namespace {

// Folds both sides to ASCII lower case, so "h264" equals "H264". Codec names and fmtp keys are
// compared through this.
bool EqualFold(std::string_view a, std::string_view b) { return base::ToLowerASCII(a) == base::ToLowerASCII(b); }

// Strict number reader for the integer type of `out`. The whole text must be consumed and fit the
// type: into a uint8_t, "96" succeeds while "96x", " 96", "-1" and "300" fail. The uint8_t range
// still admits 128 to 255, which is why payload type callers add their own check against 127.
template <class T>
bool ParseNum(std::string_view s, T* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Splits on single spaces, dropping empty fields.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Splits at the first `sep` only and leaves the rest intact, so "extmap:1 urn:x" cut at ':' gives
// "extmap" and "1 urn:x". Without a separator the second half is empty, so a caller can't tell "a"
// from "a:". Both halves are views into `s` and are valid only while its text lives.
std::pair<std::string_view, std::string_view> Cut(std::string_view s, char sep) {
  auto p = s.find(sep);
  if (p == std::string_view::npos) return {s, {}};
  return {s.substr(0, p), s.substr(p + 1)};
}

// Callers pass fixed wording as `what`, which keeps input text out of the error message. Add no
// parsed value here.
base::Error LineError(size_t line, std::string_view what) {
  return base::NewError("rtc: sdp: line " + std::to_string(line) + ": " + std::string(what));
}

// AddFeedback: a feedback entry for a codec, once, within the limit.
void AddFeedback(SdpCodec& c, const RTCPFeedback& fb) {
  // Extra entries are dropped silently rather than failing the description. Order therefore
  // matters at the limit: entries added first are the ones that stay.
  if (c.feedback.size() >= kMaxFeedbackPerCodec) return;
  if (std::find(c.feedback.begin(), c.feedback.end(), fb) != c.feedback.end()) return;
  c.feedback.push_back(fb);
}

// rtpmap, fmtp and rtcp-fb lines may come in any order, so whichever names a payload type first
// creates its entry and the others fill it in. An entry whose name is still empty has had no
// rtpmap. The pointer is into `m.codecs` and is invalidated by the next added codec, so use it
// before calling again. Null means the section is full.
SdpCodec* FindOrAddCodec(SdpMedia& m, uint8_t pt) {
  for (auto& c : m.codecs) {
    if (c.payloadType == pt) return &c;
  }
  if (m.codecs.size() >= kMaxCodecsPerSection) return nullptr;
  m.codecs.push_back(SdpCodec{.payloadType = pt});
  return &m.codecs.back();
}

bool ParseDirection(std::string_view a, Direction* d) {
  if (a == "sendrecv") *d = Direction::kSendRecv;
  else if (a == "sendonly") *d = Direction::kSendOnly;
  else if (a == "recvonly") *d = Direction::kRecvOnly;
  else if (a == "inactive") *d = Direction::kInactive;
  else return false;
  return true;
}

// Attributes allowed at both levels; returns whether it was one.
bool TransportAttr(std::string_view name, std::string_view value, std::string* ufrag,
                   std::string* pwd, std::string* fp, std::string* setup) {
  if (name == "ice-ufrag") *ufrag = std::string(value);
  else if (name == "ice-pwd") *pwd = std::string(value);
  else if (name == "fingerprint") *fp = std::string(value);
  else if (name == "setup") *setup = std::string(value);
  else return false;
  return true;
}

// Handles one "a=" line of the section, with `attr` being the text after "a=". Attributes carrying
// a value are matched on `name`, flags on the whole `attr`, so "rtcp-mux:x" is not taken for the
// flag and lands in `other`. An empty error means success; an error ends the whole parse, so
// fields half filled at that point don't matter.
base::Error MediaAttr(SdpMedia& m, std::vector<RTCPFeedback>& wildcard, std::string_view attr,
                      size_t lineNo) {
  auto [name, value] = Cut(attr, ':');
  Direction dir;
  if (TransportAttr(name, value, &m.iceUfrag, &m.icePwd, &m.fingerprint, &m.setup)) return {};
  if (ParseDirection(attr, &dir)) {
    m.direction = dir;
  } else if (name == "mid") {
    m.mid = std::string(value);
  } else if (attr == "rtcp-mux") {
    m.rtcpMux = true;
  } else if (attr == "rtcp-rsize") {
    m.rtcpRsize = true;
  } else if (name == "rtpmap") {
    auto [ptText, enc] = Cut(value, ' ');
    uint8_t pt;
    if (!ParseNum(ptText, &pt) || pt > 127) return LineError(lineNo, "bad rtpmap");
    auto parts = Fields(enc);
    if (parts.size() != 1) return LineError(lineNo, "bad rtpmap");
    // For "opus/48000/2" the first cut gives "opus" and "48000/2", the second "48000" and "2".
    // With "H264/90000" the channel text is empty and the count stays 0, meaning not written.
    auto [encName, rest] = Cut(parts[0], '/');
    auto [clock, channels] = Cut(rest, '/');
    SdpCodec* c = FindOrAddCodec(m, pt);
    if (!c) return LineError(lineNo, "too many codecs");
    c->name = std::string(encName);
    if (!ParseNum(clock, &c->clockRate) || encName.empty()) return LineError(lineNo, "bad rtpmap");
    if (!channels.empty() && !ParseNum(channels, &c->channels)) return LineError(lineNo, "bad rtpmap");
  } else if (name == "fmtp") {
    auto [ptText, params] = Cut(value, ' ');
    uint8_t pt;
    if (!ParseNum(ptText, &pt) || pt > 127) return LineError(lineNo, "bad fmtp");
    SdpCodec* c = FindOrAddCodec(m, pt);
    if (!c) return LineError(lineNo, "too many codecs");
    c->fmtp = std::string(params);
  } else if (name == "rtcp-fb") {
    auto parts = Fields(value);
    if (parts.size() < 2 || parts.size() > 3) return LineError(lineNo, "bad rtcp-fb");
    // Two fields such as "96 nack" give a type alone; a third, as in "96 nack pli", becomes the
    // parameter.
    RTCPFeedback fb{std::string(parts[1]), parts.size() == 3 ? std::string(parts[2]) : ""};
    if (parts[0] == "*") {
      // Applies to every format of the section, also later ones: kept
      // aside (once each, within the per-codec limit) until the end.
      if (wildcard.size() < kMaxFeedbackPerCodec &&
          std::find(wildcard.begin(), wildcard.end(), fb) == wildcard.end()) {
        wildcard.push_back(std::move(fb));
      }
      return {};
    }
    uint8_t pt;
    if (!ParseNum(parts[0], &pt) || pt > 127) return LineError(lineNo, "bad rtcp-fb");
    SdpCodec* c = FindOrAddCodec(m, pt);
    if (!c) return LineError(lineNo, "too many codecs");
    AddFeedback(*c, fb);
  } else if (name == "extmap") {
    auto parts = Fields(value);
    if (parts.size() < 2) return LineError(lineNo, "bad extmap");
    auto [idText, dirText] = Cut(parts[0], '/');
    SdpExtmap e;
    // The id is read as 16 bits and then limited to 1 to 255, so "0" and "256" are both errors. An
    // id must also be unique within its section, as the check below enforces.
    if (!ParseNum(idText, &e.id) || e.id < 1 || e.id > 255) return LineError(lineNo, "bad extmap id");
    e.direction = std::string(dirText);
    e.uri = std::string(parts[1]);
    if (m.extmaps.size() >= kMaxExtmapsPerSection) return LineError(lineNo, "too many extmaps");
    for (const auto& x : m.extmaps) {
      if (x.id == e.id) return LineError(lineNo, "duplicate extmap id");
    }
    m.extmaps.push_back(std::move(e));
  } else if (name == "msid") {
    auto parts = Fields(value);
    if (parts.empty() || parts.size() > 2) return LineError(lineNo, "bad msid");
    m.msidStream = std::string(parts[0]);
    m.msidTrack = parts.size() == 2 ? std::string(parts[1]) : "";
  } else if (name == "ssrc") {
    auto [ssrcText, rest] = Cut(value, ' ');
    uint32_t ssrc;
    if (!ParseNum(ssrcText, &ssrc)) return LineError(lineNo, "bad ssrc");
    // Several lines can describe one source, typically one for its cname and one for its msid.
    // They are merged by ssrc number, and only a new number counts against the limit.
    SdpSSRC* s = nullptr;
    for (auto& x : m.ssrcs) {
      if (x.ssrc == ssrc) s = &x;
    }
    if (!s) {
      if (m.ssrcs.size() >= kMaxSSRCsPerSection) return LineError(lineNo, "too many ssrcs");
      m.ssrcs.push_back(SdpSSRC{.ssrc = ssrc});
      s = &m.ssrcs.back();
    }
    // The value is cut at the first ':' after the key, so a cname that contains colons itself
    // stays whole.
    auto [key, val] = Cut(rest, ':');
    if (key == "cname") s->cname = std::string(val);
    else if (key == "msid") s->msid = std::string(val);
  } else if (name == "ssrc-group") {
    auto parts = Fields(value);
    if (!parts.empty() && parts[0] == "FID") {
      std::vector<uint32_t> group;
      // Index 0 holds the word "FID", so ids start at 1 and at most kMaxSSRCsPerSection of them
      // are read. Groups with other semantics are kept as text in the branch below.
      for (size_t i = 1; i < parts.size() && i <= kMaxSSRCsPerSection; ++i) {
        uint32_t s;
        if (!ParseNum(parts[i], &s)) return LineError(lineNo, "bad ssrc-group");
        group.push_back(s);
      }
      if (m.ssrcGroupsFID.size() < kMaxSSRCsPerSection) m.ssrcGroupsFID.push_back(std::move(group));
    } else {
      m.other.push_back(std::string(attr));
    }
  } else if (name == "candidate") {
    if (m.candidates.size() >= kMaxCandidatesPerSection) return LineError(lineNo, "too many candidates");
    m.candidates.push_back(std::string(value));
  } else if (attr == "end-of-candidates") {
    m.endOfCandidates = true;
  } else {
    m.other.push_back(std::string(attr));
  }
  return {};
}

// Runs once the section's lines are all read, so a "*" line also reaches codecs declared after it.
// The codec's own entries are already in place and take the room first; AddFeedback skips repeats.
void ApplyWildcardFeedback(SdpMedia& m, const std::vector<RTCPFeedback>& wildcard) {
  for (const auto& fb : wildcard) {
    for (auto& c : m.codecs) AddFeedback(c, fb);
  }
}

}  // namespace

std::string_view DirectionName(Direction d) {
  switch (d) {
    case Direction::kSendRecv: return "sendrecv";
    case Direction::kSendOnly: return "sendonly";
    case Direction::kRecvOnly: return "recvonly";
    case Direction::kInactive: return "inactive";
  }
  // Reached only for a value outside the enumerators, which is written as "inactive".
  return "inactive";
}

// Only the one-way directions swap. sendrecv and inactive look the same from both ends, so
// applying this twice gives back the original value.
Direction Reverse(Direction d) {
  switch (d) {
    case Direction::kSendOnly: return Direction::kRecvOnly;
    case Direction::kRecvOnly: return Direction::kSendOnly;
    default: return d;
  }
}

bool Sends(Direction d) { return d == Direction::kSendRecv || d == Direction::kSendOnly; }
bool Receives(Direction d) { return d == Direction::kSendRecv || d == Direction::kRecvOnly; }

// On false `*kind` is left untouched, so callers must check the result before using it. The media
// name is compared case-sensitively.
bool SdpMedia::Kind(MediaKind* kind) const {
  if (media == "audio") *kind = MediaKind::kAudio;
  else if (media == "video") *kind = MediaKind::kVideo;
  else return false;
  return true;
}

const SdpCodec* SdpMedia::CodecByPT(uint8_t pt) const {
  for (const auto& c : codecs) {
    if (c.payloadType == pt) return &c;
  }
  return nullptr;
}

// Works in two passes. The first reads line by line into the session or the current section; the
// second, after the last line, completes each section's codecs, because attributes may precede
// what they depend on. The result holds its own strings, so `text` need not outlive the call.
base::Result<SessionDescription> ParseSDP(std::string_view text) {
  if (text.empty()) return base::NewError("rtc: sdp: empty description");
  if (text.size() > kMaxSDPBytes) return base::NewError("rtc: sdp: description too long");
  SessionDescription d;
  // Null until the first "m=" line, which makes it the test for session level. After that it
  // points at the last element of `d.media`, and it must be set again after each push_back since
  // growth can move the elements.
  SdpMedia* cur = nullptr;
  std::vector<std::vector<RTCPFeedback>> wildcards;  // per media section
  size_t lineNo = 0, pos = 0;
  bool sawVersion = false;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    // The last line may lack its newline; `pos` then goes to the end of the text and stops the
    // loop.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // Counted before blank lines are skipped, so the number in an error matches the line in the
    // input text.
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != '=') return LineError(lineNo, "malformed line");
    char type = line[0];
    std::string_view value = line.substr(2);
    // The first line that isn't blank must be exactly "v=0"; nothing else is accepted before it.
    if (!sawVersion) {
      if (type != 'v' || value != "0") return LineError(lineNo, "description must begin with v=0");
      sawVersion = true;
      continue;
    }
    switch (type) {
      case 'o': {
        if (cur) return LineError(lineNo, "origin inside a media section");
        auto f = Fields(value);
        if (f.size() != 6) return LineError(lineNo, "bad origin");
        d.originUser = std::string(f[0]);
        d.sessionId = std::string(f[1]);
        d.sessionVersion = std::string(f[2]);
        // Fields drops repeated blanks, so the network type, address type and address are joined
        // again with single spaces.
        d.originAddress = std::string(f[3]) + " " + std::string(f[4]) + " " + std::string(f[5]);
        break;
      }
      case 's':
        if (!cur) d.sessionName = std::string(value);
        break;
      case 't':
        if (!cur) d.timing = std::string(value);
        break;
      case 'c':
        if (cur) cur->connection = std::string(value);
        break;
      case 'm': {
        if (d.media.size() >= kMaxMediaSections) return LineError(lineNo, "too many media sections");
        auto f = Fields(value);
        if (f.size() < 3) return LineError(lineNo, "bad media line");
        SdpMedia m;
        m.media = std::string(f[0]);
        // In a port such as "9/2" the part after the slash is a count, which is cut off and not
        // kept. The port must fit 16 bits, so 65536 is an error.
        auto [portText, count] = Cut(f[1], '/');
        if (!ParseNum(portText, &m.port)) return LineError(lineNo, "bad media port");
        m.proto = std::string(f[2]);
        // The subtraction can't wrap, because fewer than three fields were rejected above.
        if (f.size() - 3 > kMaxCodecsPerSection) return LineError(lineNo, "too many formats");
        for (size_t i = 3; i < f.size(); ++i) m.formats.emplace_back(f[i]);
        m.direction = Direction::kSendRecv;
        d.media.push_back(std::move(m));
        cur = &d.media.back();
        // Grows together with `d.media`, so index i in both means the same section. The second
        // pass relies on that.
        wildcards.emplace_back();
        break;
      }
      case 'a': {
        if (cur) {
          if (auto err = MediaAttr(*cur, wildcards.back(), value, lineNo)) return err;
          break;
        }
        auto [name, v] = Cut(value, ':');
        if (TransportAttr(name, v, &d.iceUfrag, &d.icePwd, &d.fingerprint, &d.setup)) break;
        if (name == "group") {
          auto f = Fields(v);
          if (!f.empty() && f[0] == "BUNDLE") {
            if (d.bundleGroups.size() >= kMaxMediaSections) return LineError(lineNo, "too many groups");
            std::vector<std::string> mids;
            for (size_t i = 1; i < f.size() && i <= kMaxMediaSections; ++i) mids.emplace_back(f[i]);
            d.bundleGroups.push_back(std::move(mids));
          } else {
            d.other.emplace_back(value);
          }
        } else if (value == "extmap-allow-mixed") {
          d.extmapAllowMixed = true;
        } else if (value == "ice-lite") {
          d.iceLite = true;
        } else if (name == "msid-semantic") {
          // WriteSDP puts a space after the colon. Stripping leading spaces here keeps the value
          // from gaining one with every read and write.
          d.msidSemantic = std::string(v);
          while (!d.msidSemantic.empty() && d.msidSemantic.front() == ' ') d.msidSemantic.erase(0, 1);
        } else if (name == "ice-options") {
          for (auto f : Fields(v)) d.iceOptions.emplace_back(f);
        } else {
          if (d.other.size() < 256) d.other.emplace_back(value);
        }
        break;
      }
      default:
        break;  // b=, i=, u=, e=, p=, k=, r=, z=: not used here
    }
  }
  // Text made of line ends only gets this far without a version line and counts as empty.
  if (!sawVersion) return base::NewError("rtc: sdp: empty description");
  for (size_t i = 0; i < d.media.size(); ++i) {
    SdpMedia& m = d.media[i];
    ApplyWildcardFeedback(m, wildcards[i]);
    // A format on the m= line without rtpmap: static payload types.
    for (const auto& f : m.formats) {
      uint8_t pt;
      // Formats needn't be numbers; names used by other kinds of media are skipped here but stay
      // in `formats`.
      if (!ParseNum(std::string_view(f), &pt) || pt > 127) continue;
      SdpCodec* c = FindOrAddCodec(m, pt);
      // An empty name means no rtpmap was seen, so an explicit mapping for 0 or 8 wins over the
      // built-in one. The pointer is null when the section already holds its maximum of codecs.
      if (c && c->name.empty()) {
        if (pt == 0) *c = SdpCodec{0, "PCMU", 8000, 1, "", {}};
        else if (pt == 8) *c = SdpCodec{8, "PCMA", 8000, 1, "", {}};
      }
    }
    // Order codecs as on the m= line; drop ones without rtpmap.
    std::vector<SdpCodec> ordered;
    // The m= line decides both order and membership. With formats "0 111 96" and an rtpmap for 111
    // only, the result is PCMU, then 111; 96 has no name and is left out. A codec with an rtpmap
    // but absent from the m= line is dropped too.
    for (const auto& f : m.formats) {
      uint8_t pt;
      if (!ParseNum(std::string_view(f), &pt)) continue;
      for (auto& c : m.codecs) {
        if (c.payloadType == pt && !c.name.empty()) ordered.push_back(c);
      }
    }
    m.codecs = std::move(ordered);
  }
  return d;
}

// Writes in a fixed order, not that of the text read: modelled lines first, then the `other` lines
// in their own order. Empty fields and unset flags mostly produce no line. Values are written as
// they are, so a caller filling the struct itself must keep line breaks out of them.
std::string WriteSDP(const SessionDescription& d) {
  std::string s;
  // The views may refer to temporaries built in the call, which live until the call has returned;
  // `line` copies them at once.
  auto line = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    s.append(a).append(b).append(c).append("\r\n");
  };
  line("v=0");
  // A description read without an origin line has no id or version;
  // "0" keeps the written line well-formed.
  auto orZero = [](const std::string& v) { return v.empty() ? std::string("0") : v; };
  line("o=", d.originUser + " " + orZero(d.sessionId) + " " + orZero(d.sessionVersion) + " ",
       d.originAddress);
  line("s=", d.sessionName);
  line("t=", d.timing);
  for (const auto& g : d.bundleGroups) {
    std::string v = "BUNDLE";
    for (const auto& mid : g) v += " " + mid;
    line("a=group:", v);
  }
  if (d.extmapAllowMixed) line("a=extmap-allow-mixed");
  if (!d.msidSemantic.empty()) line("a=msid-semantic: ", d.msidSemantic);
  if (d.iceLite) line("a=ice-lite");
  if (!d.iceUfrag.empty()) line("a=ice-ufrag:", d.iceUfrag);
  if (!d.icePwd.empty()) line("a=ice-pwd:", d.icePwd);
  if (!d.iceOptions.empty()) {
    std::string v;
    for (const auto& o : d.iceOptions) v += (v.empty() ? "" : " ") + o;
    line("a=ice-options:", v);
  }
  if (!d.fingerprint.empty()) line("a=fingerprint:", d.fingerprint);
  if (!d.setup.empty()) line("a=setup:", d.setup);
  for (const auto& o : d.other) line("a=", o);
  for (const auto& m : d.media) {
    std::string v = m.media + " " + std::to_string(m.port) + " " + m.proto;
    for (const auto& f : m.formats) v += " " + f;
    line("m=", v);
    line("c=", m.connection);
    if (!m.iceUfrag.empty()) line("a=ice-ufrag:", m.iceUfrag);
    if (!m.icePwd.empty()) line("a=ice-pwd:", m.icePwd);
    if (!m.fingerprint.empty()) line("a=fingerprint:", m.fingerprint);
    if (!m.setup.empty()) line("a=setup:", m.setup);
    if (!m.mid.empty()) line("a=mid:", m.mid);
    for (const auto& e : m.extmaps) {
      line("a=extmap:", std::to_string(e.id) + (e.direction.empty() ? "" : "/" + e.direction) + " ",
           e.uri);
    }
    // A rejected section gets no direction line. Reading it back gives the default, sendrecv, so
    // check the port before relying on the direction.
    if (m.port != 0) line("a=", DirectionName(m.direction));
    if (!m.msidStream.empty()) {
      line("a=msid:", m.msidStream, m.msidTrack.empty() ? "" : " " + m.msidTrack);
    }
    if (m.rtcpMux) line("a=rtcp-mux");
    if (m.rtcpRsize) line("a=rtcp-rsize");
    for (const auto& c : m.codecs) {
      std::string map = std::to_string(c.payloadType) + " " + c.name + "/" + std::to_string(c.clockRate);
      // Zero means the count wasn't written, so it is left out again: "PCMU/8000" doesn't turn
      // into "PCMU/8000/0".
      if (c.channels > 0) {
        map += '/';
        map += std::to_string(c.channels);
      }
      line("a=rtpmap:", map);
      for (const auto& fb : c.feedback) {
        line("a=rtcp-fb:", std::to_string(c.payloadType) + " " + fb.type,
             fb.parameter.empty() ? "" : " " + fb.parameter);
      }
      if (!c.fmtp.empty()) line("a=fmtp:", std::to_string(c.payloadType) + " ", c.fmtp);
    }
    for (const auto& g : m.ssrcGroupsFID) {
      std::string v = "FID";
      for (uint32_t x : g) {
        v += ' ';
        v += std::to_string(x);
      }
      line("a=ssrc-group:", v);
    }
    for (const auto& x : m.ssrcs) {
      if (!x.cname.empty()) line("a=ssrc:", std::to_string(x.ssrc) + " cname:", x.cname);
      if (!x.msid.empty()) line("a=ssrc:", std::to_string(x.ssrc) + " msid:", x.msid);
    }
    for (const auto& o : m.other) line("a=", o);
    for (const auto& c : m.candidates) line("a=candidate:", c);
    if (m.endOfCandidates) line("a=end-of-candidates");
  }
  return s;
}

// Looks through "key=value" items separated by ';' and returns the first match. In "minptime=10;
// useinbandfec=1" the key "useinbandfec" gives "1", the space before it being skipped. A key
// without a value gives the same empty result as a missing key.
std::string FmtpValue(std::string_view fmtp, std::string_view key) {
  size_t pos = 0;
  while (pos <= fmtp.size()) {
    size_t end = fmtp.find(';', pos);
    if (end == std::string_view::npos) end = fmtp.size();
    std::string_view item = fmtp.substr(pos, end - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    auto [k, v] = Cut(item, '=');
    if (EqualFold(k, key)) return std::string(v);
    // Steps past the ';'. For the last item `end` is the text's size, so `pos` becomes larger than
    // it and the loop ends.
    pos = end + 1;
  }
  return "";
}

bool CodecMatches(const SdpCodec& a, const SdpCodec& b) {
  if (!EqualFold(a.name, b.name) || a.clockRate != b.clockRate) return false;
  // A 90000 Hz clock stands for video here, where channels are not compared. For other clocks
  // "PCMU/8000" matches "PCMU/8000/1", but "opus/48000" doesn't match "opus/48000/2".
  if (a.clockRate != 90000) {
    // Audio: a missing channel count means one channel.
    uint16_t ca = a.channels == 0 ? 1 : a.channels, cb = b.channels == 0 ? 1 : b.channels;
    if (ca != cb) return false;
  }
  if (EqualFold(a.name, "H264")) {
    // A missing packetization-mode counts as "0", so an H264 codec without the key matches one
    // that says 0 but not one that says 1. No other fmtp key is compared.
    auto mode = [](const SdpCodec& c) {
      std::string v = FmtpValue(c.fmtp, "packetization-mode");
      return v.empty() ? std::string("0") : v;
    };
    if (mode(a) != mode(b)) return false;
  }
  return true;
}

// The payload format has no place for the media kind, so only the part after the slash is kept:
// "video/H264" becomes "H264". A type without a slash would give an empty name.
SdpCodec ToSdpCodec(const CodecRecord& rec) {
  auto [kind, name] = Cut(rec.mimeType, '/');
  (void)kind;
  return SdpCodec{rec.payloadType, std::string(name), rec.clockRate, rec.channels, rec.fmtp, rec.feedback};
}

}  // namespace voxharbor::rtc
