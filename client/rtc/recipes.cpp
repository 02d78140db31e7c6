// Recipes of connections: media settings and candidate policy; see recipes.h.
#include "client/rtc/recipes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/ip_text.h"
#include "base/text.h"

namespace voxharbor::rtc {
namespace {

// Lower: every character by its Unicode lower case, as the rules read
// ("vİrbr0" is "virbr0"); invalid bytes become U+FFFD.
std::string Lower(std::string_view s) { return base::ToLower(s); }

// Fields: the white-space separated fields of a text, white space in the
// Unicode sense (a no-break space separates too).
std::vector<std::string_view> Fields(std::string_view s, size_t max) {
  // Stops once max fields are collected, so a caller that needs only the first few does not scan
  // the rest. start is npos between fields and otherwise marks where the current one begins. The
  // returned views point into s and are valid only as long as its text is.
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos, i = 0;
  while (i < s.size() && out.size() < max) {
    base::DecodedRune r = base::DecodeRune(s.substr(i));
    // A decoded size of 0 still advances by one byte; without that the loop would never end.
    size_t n = r.size == 0 ? 1 : r.size;
    // An undecodable byte counts as part of a field, not as a separator.
    bool space = r.rune != base::kRuneError && base::IsSpace(r.rune);
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  // A field that runs to the end of the text has no space after it to close it, so it is added
  // here, still within max.
  if (start != std::string_view::npos && out.size() < max) out.push_back(s.substr(start));
  return out;
}

// A parsed IPv4 prefix, made once at start.
struct Prefix4 {
  // Address bytes in the order they are written, most significant first, as InPrefix4 compares
  // them.
  std::array<uint8_t, 4> base;
  int bits;
};

// Runs during static initialization, so a malformed literal ends the process at start instead of
// giving a prefix that matches the wrong addresses. A missing slash gives bits = -1, which fails
// the same check as a length above 32.
Prefix4 MustPrefix4(const char* text) {
  std::string s(text);
  auto slash = s.find('/');
  in_addr a{};
  int bits = slash == std::string::npos ? -1 : std::atoi(s.c_str() + slash + 1);
  if (slash == std::string::npos || inet_pton(AF_INET, s.substr(0, slash).c_str(), &a) != 1 ||
      bits < 0 || bits > 32) {
    std::fprintf(stderr, "rtc: bad built-in prefix %s\n", text);
    std::abort();
  }
  Prefix4 p{};
  // inet_pton stores the address in network byte order, so a plain copy keeps the written order on
  // any host.
  std::memcpy(p.base.data(), &a, 4);
  p.bits = bits;
  return p;
}

// The shared address space (carrier-grade NAT), RFC 6598.
const Prefix4 kSharedAddressSpace = MustPrefix4("100.64.0.0/10");
// The IPv4 limited broadcast address.
constexpr std::array<uint8_t, 4> kLimitedBroadcast = {255, 255, 255, 255};

bool InPrefix4(std::span<const uint8_t> ip, const Prefix4& p) {
  if (ip.size() != 4) return false;
  int bits = p.bits;
  for (int i = 0; i < 4 && bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((ip[i] & mask) != (p.base[i] & mask)) return false;
  }
  return true;
}

bool IsMapped4(std::span<const uint8_t> ip) {
  if (ip.size() != 16) return false;
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

// Unmap: an IPv4-mapped IPv6 address as its 4 IPv4 bytes.
std::vector<uint8_t> Unmap(std::span<const uint8_t> ip) {
  if (IsMapped4(ip)) return {ip.begin() + 12, ip.end()};
  return {ip.begin(), ip.end()};
}

// Also true for an empty span; remoteIPPolicy checks the length before it calls this.
bool AllZero(std::span<const uint8_t> ip) {
  return std::all_of(ip.begin(), ip.end(), [](uint8_t b) { return b == 0; });
}

bool IsLoopback(std::span<const uint8_t> ip) {
  if (ip.size() == 4) return ip[0] == 127;
  if (ip.size() != 16) return false;
  for (int i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

bool IsPrivate(std::span<const uint8_t> ip) {
  if (ip.size() == 4) {
    return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xf0) == 16) || (ip[0] == 192 && ip[1] == 168);
  }
  // Masking out the lowest bit accepts both 0xfc and 0xfd as first byte, the unique local range
  // fc00::/7.
  return ip.size() == 16 && (ip[0] & 0xfe) == 0xfc;
}

bool IsLinkLocalUnicast(std::span<const uint8_t> ip) {
  if (ip.size() == 4) return ip[0] == 169 && ip[1] == 254;
  return ip.size() == 16 && ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80;
}

bool IsMulticast(std::span<const uint8_t> ip) {
  if (ip.size() == 4) return (ip[0] & 0xf0) == 0xe0;
  return ip.size() == 16 && ip[0] == 0xff;
}

// Both ends are passed for both spans, so different lengths compare unequal instead of reading
// past the shorter one.
bool Equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

std::string_view PCStateName(PCState s) {
  switch (s) {
    case PCState::kNew: return "new";
    case PCState::kConnecting: return "connecting";
    case PCState::kConnected: return "connected";
    case PCState::kDisconnected: return "disconnected";
    case PCState::kFailed: return "failed";
    case PCState::kClosed: return "closed";
    case PCState::kUnset: break;
  }
  return "unknown";
}

// kUnset is reported as kStateNew, the same as kNew, so callers of this mapping cannot tell the
// two apart.
State fromPC(PCState s) {
  switch (s) {
    case PCState::kConnecting: return State(kStateConnecting);
    case PCState::kConnected: return State(kStateConnected);
    case PCState::kDisconnected: return State(kStateDisconnected);
    case PCState::kFailed: return State(kStateFailed);
    case PCState::kClosed: return State(kStateClosed);
    case PCState::kNew:
    case PCState::kUnset: break;
  }
  return State(kStateNew);
}

CodecRecord OpusCodec() {
  // The values are positional, so their order must follow the fields of CodecRecord. The empty
  // braces mean no RTCP feedback for audio; the last value is the payload type, which has to be
  // unique within the list it is registered in.
  return CodecRecord{"audio/opus", 48000, 2,
                     "minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1;maxaveragebitrate=510000",
                     {}, 111};
}

CodecRecord H264Codec() {
  return CodecRecord{"video/H264", 90000, 0,
                     "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                     {{"nack", ""}, {"nack", "pli"}, {"ccm", "fir"}}, 102};
}

// Duplicates are looked for only among codecs of the same kind. On an error the list is left as it
// was.
base::Error MediaEngine::RegisterCodec(CodecRecord codec, MediaKind kind) {
  auto& list = kind == MediaKind::kAudio ? audio_ : video_;
  for (const auto& c : list) {
    if (c.payloadType == codec.payloadType) {
      return base::NewError("rtc: payload type " + std::to_string(codec.payloadType) +
                            " registered twice");
    }
  }
  // RTP carries the payload type in 7 bits, hence the upper bound of 127.
  if (codec.mimeType.empty() || codec.clockRate == 0 || codec.payloadType > 127) {
    return base::NewError("rtc: invalid codec record");
  }
  list.push_back(std::move(codec));
  return {};
}

base::Error MediaEngine::RegisterHeaderExtension(HeaderExtension ext) {
  for (const auto& e : exts_) {
    // The same URI may be registered once for audio and once for video; only the pair of URI and
    // kind must be unique.
    if (e.uri == ext.uri && e.kind == ext.kind) {
      return base::NewError("rtc: header extension " + ext.uri + " registered twice");
    }
  }
  if (ext.uri.empty()) return base::NewError("rtc: invalid header extension");
  exts_.push_back(std::move(ext));
  return {};
}

base::Result<MediaEngine> NewMediaEngine() {
  MediaEngine m;
  if (auto err = m.RegisterCodec(OpusCodec(), MediaKind::kAudio)) return err;
  if (auto err = m.RegisterHeaderExtension({std::string(kAudioMetaURI), MediaKind::kAudio})) {
    return err;
  }
  return m;
}

base::Result<MediaEngine> NewVideoMediaEngine() {
  MediaEngine m;
  if (auto err = m.RegisterCodec(H264Codec(), MediaKind::kVideo)) return err;
  return m;
}

base::Result<Interceptors> NewInterceptors(std::function<void(std::shared_ptr<StatsReader>)> slot) {
  return Interceptors{ReceiverReportStage{}, SenderReportStage{}, StatsStage{std::move(slot)}};
}

// The two sides of a stream get opposite halves of loss recovery: the publisher answers NACKs by
// resending packets, the watcher detects gaps and sends the NACKs. Both keep the report stages,
// and neither gets the statistics stage that voice has.
base::Result<Interceptors> NewVideoInterceptors(bool publish) {
  Interceptors stages{ReceiverReportStage{}, SenderReportStage{}};
  if (publish) {
    stages.emplace_back(NackResponderStage{2048});
  } else {
    stages.emplace_back(NackGeneratorStage{2048, std::chrono::milliseconds(20), 5});
  }
  return stages;
}

// Returns false for names that look like virtual, container or peer-to-peer interfaces. The
// prefixes are lower case, so the name is lowered first: "vEthernet (WSL)" is refused. "br-" keeps
// its hyphen, so "br-12ab" is refused while "br0" passes.
bool DefaultInterfaceFilter(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {
      "vethernet", "docker", "br-",    "veth",    "virbr",   "vboxnet",
      "virtualbox", "vmware", "vmnet", "lxcbr",   "lxdbr",   "cni",
      "flannel",   "podman", "awdl",   "llw",     "anpi",    "bridge"};
  std::string lower = Lower(name);
  // Searched anywhere in the name, not just at its start, since this marker can follow other
  // words.
  if (lower.find("host-only") != std::string::npos) return false;
  for (auto p : kPrefixes) {
    if (lower.starts_with(p)) return false;
  }
  return true;
}

SettingEngine newSettingEngine(bool includeLoopback, InterfaceFilter filter,
                               std::string_view serverAddr) {
  SettingEngine s;
  s.networkTypes = NetworkTypes{.udp4 = true, .udp6 = true, .tcp4 = true, .tcp6 = false};
  s.multicastDNS = false;
  // An empty std::function would throw when called, so no filter given means the default one.
  s.interfaceFilter = filter ? std::move(filter) : InterfaceFilter(DefaultInterfaceFilter);
  s.includeLoopback = includeLoopback;
  s.disconnectedTimeout = std::chrono::seconds(3);
  s.failedTimeout = std::chrono::seconds(10);
  s.keepAliveInterval = std::chrono::seconds(1);
  // includeLoopback goes both into the settings and into this policy, so local and remote loopback
  // addresses follow the same choice.
  s.remoteIPFilter = remoteIPPolicy(serverAddr, includeLoopback);
  return s;
}

std::optional<std::vector<uint8_t>> ParseIP(std::string_view text, bool unmap) {
  std::string s(text);
  if (s.empty() || s.size() > 64) return std::nullopt;
  in_addr a4{};
  if (s.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, s.c_str(), &a4) != 1) return std::nullopt;
    const auto* b = reinterpret_cast<const uint8_t*>(&a4);
    return std::vector<uint8_t>(b, b + 4);
  }
  if (auto pct = s.find('%'); pct != std::string::npos) {
    if (pct + 1 == s.size()) return std::nullopt;  // an empty zone
    // inet_pton does not accept a zone, so "fe80::1%eth0" is parsed as "fe80::1" and the zone is
    // lost in the result.
    s.resize(pct);
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) return std::nullopt;
  const auto* b = reinterpret_cast<const uint8_t*>(&a6);
  std::vector<uint8_t> out(b, b + 16);
  return unmap ? Unmap(out) : out;
}

std::string FormatIP(std::span<const uint8_t> ip) {
  if (ip.size() == 4) return base::FormatIPv4(ip.first<4>());
  if (ip.size() != 16) return "";
  // Keeps the mapped prefix visible, so a 16-byte mapped address and its 4-byte form give
  // different texts.
  if (IsMapped4(ip)) return "::ffff:" + base::FormatIPv4(ip.subspan<12, 4>());
  return base::FormatIPv6(ip.first<16>());
}

// Tries address with port first, then a bare address. For "::1" the last colon splits off "1" as a
// valid port, but the host left over holds a colon without brackets, so it is not taken and the
// whole text is parsed as bare. A host name gives nullopt.
std::optional<std::vector<uint8_t>> serverIP(std::string_view addr) {
  if (addr.empty()) return std::nullopt;
  // Address and port: "1.2.3.4:9987" or "[::1]:9987" (a decimal port).
  auto colon = addr.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view host = addr.substr(0, colon), port = addr.substr(colon + 1);
    bool portOK = !port.empty();
    unsigned long value = 0;
    for (char c : port) {
      // The bound is checked at each digit, so value stops growing just past 65535 and a long run
      // of digits cannot overflow it.
      if (c < '0' || c > '9' || (value = value * 10 + static_cast<unsigned>(c - '0')) > 65535) {
        portOK = false;
        break;
      }
    }
    if (portOK) {
      std::optional<std::vector<uint8_t>> ip;
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::string_view inner = host.substr(1, host.size() - 2);
        // Brackets count only around IPv6 here, so an inner text without a colon is not accepted
        // as a host.
        if (inner.find(':') != std::string_view::npos) ip = ParseIP(inner, true);
      } else if (host.find(':') == std::string_view::npos) {
        ip = ParseIP(host, true);
      }
      if (ip) return ip;
    }
  }
  // A bare address, brackets around it removed.
  size_t b = 0, e = addr.size();
  while (b < e && (addr[b] == '[' || addr[b] == ']')) ++b;
  while (e > b && (addr[e - 1] == '[' || addr[e - 1] == ']')) --e;
  return ParseIP(addr.substr(b, e - b), true);
}

// Builds the check for remote candidate addresses. Private, link-local and shared addresses are
// accepted only when the server itself is on such an address or on loopback, or when its address
// is unknown, as with a host name. The returned function holds its own copies, so it may outlive
// serverAddr.
IPPolicy remoteIPPolicy(std::string_view serverAddr, bool includeLoopback) {
  std::optional<std::vector<uint8_t>> server = serverIP(serverAddr);
  bool serverLocal = !server || IsPrivate(*server) || IsLoopback(*server) ||
                     IsLinkLocalUnicast(*server) || InPrefix4(*server, kSharedAddressSpace);
  return [server, serverLocal, includeLoopback](std::span<const uint8_t> raw) {
    if (raw.size() != 4 && raw.size() != 16) return false;
    // Mapped addresses are judged by the IPv4 rules; serverIP unmaps too, so the comparison with
    // the server sees the same form on both sides.
    std::vector<uint8_t> ip = Unmap(raw);
    if (AllZero(ip) || IsMulticast(ip) || Equal(ip, kLimitedBroadcast)) return false;
    if (server && Equal(ip, *server)) return true;
    if (IsLoopback(ip)) return includeLoopback;
    if (IsPrivate(ip) || IsLinkLocalUnicast(ip)) return serverLocal;
    if (InPrefix4(ip, kSharedAddressSpace)) return serverLocal;
    return true;
  };
}

// Checks the length, the scheme in any letter case and that something follows the colon:
// "TURN:host" passes, "stun:" does not. The text after the colon is not parsed.
bool validICEURL(std::string_view url) {
  if (url.empty() || url.size() > kMaxICEURLLen) return false;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon + 1 >= url.size()) return false;
  std::string scheme = Lower(url.substr(0, colon));
  return scheme == "stun" || scheme == "turn" || scheme == "stuns" || scheme == "turns";
}

std::optional<IceServer> usableICEServer(const std::vector<std::string>& urls,
                                         std::string_view username, std::string_view credential) {
  // An overlong name or credential rejects the whole server; cutting it short would only produce a
  // login that fails.
  if (username.size() > kMaxICECredentialLen || credential.size() > kMaxICECredentialLen) {
    return std::nullopt;
  }
  IceServer entry;
  for (const auto& u : urls) {
    // Counts accepted URLs only, so invalid ones do not use up places.
    if (entry.urls.size() >= kMaxICEURLsPerServer) break;
    if (validICEURL(u)) entry.urls.push_back(u);
  }
  if (entry.urls.empty()) return std::nullopt;
  entry.username = std::string(username);
  entry.credential = std::string(credential);
  return entry;
}

// Keeps the given order, and servers without a usable URL do not count against kMaxICEServers.
std::vector<IceServer> iceServers(const std::vector<IceServer>& servers) {
  std::vector<IceServer> out;
  for (const auto& s : servers) {
    if (out.size() >= kMaxICEServers) break;
    if (auto entry = usableICEServer(s.urls, s.username, s.credential)) out.push_back(std::move(*entry));
  }
  return out;
}

namespace {

constexpr std::string_view kCandidatePrefix = "a=candidate:";

// Lines of a description, each with its line end.
template <class Fn>
void ForEachLine(std::string_view sdp, Fn fn) {
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t nl = sdp.find('\n', pos);
    // The newline stays with its line and the last line may lack one, so appending every piece in
    // turn gives back the input byte for byte.
    size_t end = nl == std::string_view::npos ? sdp.size() : nl + 1;
    fn(sdp.substr(pos, end - pos));
    pos = end;
  }
}

std::string_view TrimCRLF(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

}  // namespace

// Counts candidates over the whole description, not per media section, and repeats count too. The
// first limit lines stay, later ones are dropped, and all other lines keep their place. Returns
// the text and the number dropped.
std::pair<std::string, int> limitSDPCandidates(std::string_view sdp, int limit) {
  std::string out;
  out.reserve(sdp.size());
  int kept = 0, dropped = 0;
  ForEachLine(sdp, [&](std::string_view line) {
    if (line.starts_with(kCandidatePrefix)) {
      if (kept >= limit) {
        ++dropped;
        return;
      }
      ++kept;
    }
    out.append(line);
  });
  if (dropped == 0) return {std::string(sdp), 0};
  return {std::move(out), dropped};
}

// Limits distinct candidates, while repeats of a kept one pass freely, as when several media
// sections list the same set. With limit 2 and the candidates A, B, A, C, C, the lines A, B, A
// stay and 2 are dropped: C never enters seen, so each repeat of it is dropped and counted again.
std::pair<std::string, int> limitUniqueCandidates(std::string_view sdp, int limit) {
  std::string out;
  out.reserve(sdp.size());
  std::set<std::string, std::less<>> seen;
  int dropped = 0;
  ForEachLine(sdp, [&](std::string_view line) {
    if (line.starts_with(kCandidatePrefix)) {
      // Line ends are cut before comparing, so the same candidate ending in CRLF and in LF counts
      // once.
      std::string_view cand = TrimCRLF(line.substr(kCandidatePrefix.size()));
      if (seen.find(cand) == seen.end()) {
        // The cast keeps the comparison signed; unsigned, a negative limit would turn into a huge
        // one and let everything through.
        if (static_cast<int>(seen.size()) >= limit) {
          ++dropped;
          return;
        }
        seen.emplace(cand);
      }
    }
    out.append(line);
  });
  if (dropped == 0) return {std::string(sdp), 0};
  return {std::move(out), dropped};
}

// Returns the session id from the origin line and the fingerprint, either one empty if not found.
// The first usable line of each kind wins. For "o=- 4611 2 IN" the fields are "-" and "4611", so
// the session is "4611".
std::pair<std::string, std::string> sdpIdentity(std::string_view sdp) {
  std::string session, fingerprint;
  bool haveSession = false, haveFP = false;
  ForEachLine(sdp, [&](std::string_view raw) {
    std::string_view line = TrimCRLF(raw);
    if (!haveSession && line.starts_with("o=")) {
      // White-space separated fields after "o=".
      std::vector<std::string_view> fields = Fields(line.substr(2), 2);
      // An origin line with fewer than two fields leaves haveSession false, so a later one can
      // still supply the id.
      if (fields.size() >= 2) {
        session = std::string(fields[1]);
        haveSession = true;
      }
    }
    if (!haveFP && line.starts_with("a=fingerprint:")) {
      // Lowered so that two descriptions that differ only in the letter case of the hash name or
      // hex digits compare equal.
      fingerprint = Lower(line.substr(std::string_view("a=fingerprint:").size()));
      haveFP = true;
    }
  });
  return {session, fingerprint};
}

base::Result<Recipe> VoiceRecipe(bool includeLoopback, InterfaceFilter filter,
                                 std::string_view serverAddr,
                                 std::function<void(std::shared_ptr<StatsReader>)> statsSlot) {
  auto media = NewMediaEngine();
  if (!media.ok()) return media.error();
  auto stages = NewInterceptors(std::move(statsSlot));
  if (!stages.ok()) return stages.error();
  return Recipe{std::move(*media), std::move(*stages),
                newSettingEngine(includeLoopback, std::move(filter), serverAddr)};
}

namespace {
// publish affects only the interceptor stages; codec and settings are the same for both sides.
base::Result<Recipe> VideoRecipe(bool publish, bool includeLoopback, InterfaceFilter filter,
                                 std::string_view serverAddr) {
  auto media = NewVideoMediaEngine();
  if (!media.ok()) return media.error();
  auto stages = NewVideoInterceptors(publish);
  if (!stages.ok()) return stages.error();
  Recipe r{std::move(*media), std::move(*stages),
           newSettingEngine(includeLoopback, std::move(filter), serverAddr)};
  // Set after newSettingEngine, which voice shares, so these replay settings apply to the screen
  // recipes alone.
  r.settings.replayProtection = true;
  r.settings.srtpReplayWindow = kVideoReplayWindow;
  return r;
}
}  // namespace

base::Result<Recipe> ScreenPublishRecipe(bool includeLoopback, InterfaceFilter filter,
                                         std::string_view serverAddr) {
  return VideoRecipe(true, includeLoopback, std::move(filter), serverAddr);
}

base::Result<Recipe> ScreenWatchRecipe(bool includeLoopback, InterfaceFilter filter,
                                       std::string_view serverAddr) {
  return VideoRecipe(false, includeLoopback, std::move(filter), serverAddr);
}

}  // namespace voxharbor::rtc
