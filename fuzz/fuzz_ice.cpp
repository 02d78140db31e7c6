// What a server hands the ICE layer. The first byte picks the path and the
// transport's settings; the rest is its input:
//  - trickled candidates, one per line, into a transport (libnice agent,
//    nothing gathered, no network touched);
//  - a description whose candidates are cut to the offer limits and fed to
//    a transport as the peer connection feeds them;
//  - a Welcome whose ICE server list is cleaned as the client cleans it,
//    each URL taken apart as the transport takes it.
// A candidate the transport takes is well formed, no multicast DNS name,
// of an allowed network type and an address the remote-address policy was
// asked about and allowed; refusals are counted; the limits on candidates
// hold. Cleaned server lists keep their limits, come from the input in
// order and clean to themselves; a parsed URL prints back to itself.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "client/rtc/recipes.h"
#include "client/rtc/sdp/sdp.h"
#include "client/rtc/transport/ice_server_url.h"
#include "client/rtc/transport/ice_transport.h"
#include "fuzz/fuzz_target.h"
#include "proto/messages.h"

namespace rtc = voxharbor::rtc;
namespace proto = voxharbor::proto;
namespace json = voxharbor::base::json;
namespace base = voxharbor::base;

namespace {

constexpr std::size_t kMaxTaken = 256;   // remote candidates a transport takes in all
constexpr std::size_t kMaxPending = 64;  // taken before the remote credentials

std::vector<std::string_view> lines(std::string_view in) {
  std::vector<std::string_view> out;
  while (!in.empty()) {
    std::size_t nl = std::min(in.find('\n'), in.size());
    out.push_back(in.substr(0, nl));
    in.remove_prefix(std::min(nl + 1, in.size()));
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t sp = std::min(s.find(' ', pos), s.size());
    if (sp > pos) out.push_back(s.substr(pos, sp - pos));
    pos = sp + 1;
  }
  return out;
}

// One transport and what its remote-address policy was asked.
struct Rig {
  rtc::IPPolicy policy;
  rtc::NetworkTypes types;
  std::vector<std::uint8_t> asked;
  bool allowed = false;
  int calls = 0;
  std::unique_ptr<rtc::IceTransport> ice;
  std::size_t taken = 0, refused = 0;
  bool creds = false;

  explicit Rig(std::uint8_t mode) {
    static constexpr std::string_view kServers[] = {"203.0.113.7:9987", "192.168.1.20:9987",
                                                    "[2001:db8::7]:9987", "127.0.0.1:9987"};
    const bool loopback = mode & 8;
    policy = rtc::remoteIPPolicy(kServers[mode >> 4 & 3], loopback);
    rtc::SettingEngine s = rtc::newSettingEngine(loopback, nullptr, kServers[mode >> 4 & 3]);
    types = s.networkTypes;
    if (mode & 0x40) types.udp6 = false;
    if (mode & 0x80) types.tcp4 = false;
    s.networkTypes = types;
    s.remoteIPFilter = [this](std::span<const std::uint8_t> ip) {
      asked.assign(ip.begin(), ip.end());
      ++calls;
      allowed = policy(ip);
      return allowed;
    };
    auto made = rtc::IceTransport::Create(rtc::IceConfigFrom(s, rtc::IceRole::kControlled, {}), {});
    FUZZ_CHECK(made.ok());
    ice = std::move(*made);
    if (mode & 4) setCreds();
  }
  void setCreds() {
    FUZZ_CHECK(!ice->SetRemoteCredentials("abcd", "0123456789012345678901"));
    creds = true;
  }

  // add offers one candidate line and checks what the transport made of it.
  void add(std::string_view line) {
    calls = 0;
    const std::size_t before = ice->Counters().remoteRefused;
    base::Error err = ice->AddRemoteCandidate(line);
    const std::size_t refusedNow = ice->Counters().remoteRefused - before;
    if (base::Is(err, rtc::kErrIceCandidateRefused)) {
      FUZZ_CHECK(refusedNow == 1);
      ++refused;
      return;
    }
    FUZZ_CHECK(refusedNow == 0);
    if (err) {
      FUZZ_CHECK(base::Is(err, rtc::kErrIceBadCandidate) || err.Message() == "rtc: too many ice candidates");
      return;
    }
    FUZZ_DECODED();
    ++taken;
    FUZZ_CHECK(taken <= kMaxTaken);
    FUZZ_CHECK(creds || taken <= kMaxPending);
    // The form the transport promises to take.
    std::string_view t = line;
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    if (t.starts_with("a=")) t.remove_prefix(2);
    FUZZ_CHECK(t.starts_with("candidate:") && t.size() <= 1024);
    auto f = fields(t);
    FUZZ_CHECK(f.size() >= 8 && f[6] == "typ");
    FUZZ_CHECK(!lower(f[4]).ends_with(".local"));
    // The policy was asked about this candidate's address and allowed it,
    // and that address is the one written.
    FUZZ_CHECK(calls >= 1 && allowed);
    FUZZ_CHECK(asked.size() == 4 || asked.size() == 16);
    if (auto ip = rtc::ParseIP(f[4])) FUZZ_CHECK(*ip == asked);
    const bool v6 = asked.size() == 16;  // libnice counts a mapped address as IPv6
    const std::string transport = lower(f[2]);
    if (transport == "udp") FUZZ_CHECK(v6 ? types.udp6 : types.udp4);
    if (transport == "tcp") FUZZ_CHECK(v6 ? types.tcp6 : types.tcp4);
  }
};

void trickled(std::uint8_t mode, std::string_view in) {
  Rig rig(mode);
  for (std::string_view line : lines(in)) {
    if (line == "creds") {
      if (!rig.creds) rig.setCreds();
      continue;
    }
    rig.add(line);
  }
  rig.ice->Close();
}

void described(std::uint8_t mode, std::string_view in) {
  // The voice offer's limit and the video connections' distinct limit.
  auto [cut, dropped] = rtc::limitSDPCandidates(in, rtc::kMaxVoiceOfferCandidates);
  auto [uniq, udropped] = rtc::limitUniqueCandidates(in, rtc::kMaxVideoUniqueCandidates);
  FUZZ_CHECK(dropped >= 0 && udropped >= 0 && udropped <= dropped);
  FUZZ_CHECK((dropped == 0) == (cut == in) && (udropped == 0) == (uniq == in));
  auto count = [](std::string_view text) {
    std::size_t n = 0, lines_ = 0;
    for (std::string_view l : lines(text)) {
      ++lines_;
      n += l.starts_with("a=candidate:");
    }
    return std::pair(n, lines_);
  };
  auto [inCands, inLines] = count(in);
  auto [cutCands, cutLines] = count(cut);
  FUZZ_CHECK(cutCands <= static_cast<std::size_t>(rtc::kMaxVoiceOfferCandidates));
  FUZZ_CHECK(cutCands + static_cast<std::size_t>(dropped) == inCands);
  FUZZ_CHECK(cutLines + static_cast<std::size_t>(dropped) == inLines);
  FUZZ_CHECK(rtc::limitSDPCandidates(cut, rtc::kMaxVoiceOfferCandidates).second == 0);
  FUZZ_CHECK(rtc::limitUniqueCandidates(uniq, rtc::kMaxVideoUniqueCandidates).second == 0);

  auto desc = rtc::ParseSDP(cut);
  if (!desc.ok()) return;
  Rig rig(mode);
  if (!desc->media.empty()) {
    const rtc::SdpMedia& m = desc->media.front();
    if (!rig.creds && !rtc::CheckIceCredentials(desc->UfragOf(m), desc->PwdOf(m))) {
      FUZZ_CHECK(!rig.ice->SetRemoteCredentials(desc->UfragOf(m), desc->PwdOf(m)));
      rig.creds = true;
    }
    for (const std::string& c : m.candidates) rig.add("candidate:" + c);
  }
  rig.ice->Close();
}

std::string printURL(const rtc::ServerURL& u) {
  std::string s = u.scheme + ":";
  s += u.host.find(':') != std::string::npos || u.host.front() == '[' ? "[" + u.host + "]" : u.host;
  s += ":" + std::to_string(u.port);
  if (!u.transport.empty()) s += "?transport=" + u.transport;
  return s;
}

void servers(std::string_view in) {
  proto::Welcome w;
  if (json::Unmarshal(in, w)) return;
  const std::vector<rtc::IceServer> out = rtc::iceServers(w.ICEServers);
  FUZZ_CHECK(out.size() <= rtc::kMaxICEServers);
  std::size_t from = 0;
  for (const rtc::IceServer& s : out) {
    FUZZ_CHECK(!s.urls.empty() && s.urls.size() <= rtc::kMaxICEURLsPerServer);
    FUZZ_CHECK(s.username.size() <= rtc::kMaxICECredentialLen && s.credential.size() <= rtc::kMaxICECredentialLen);
    // Taken from a later input entry than the one before, with its user
    // and credential, its URLs in that entry's order.
    auto fromEntry = [&](const proto::ICEServer& e) {
      if (e.Username != s.username || e.Credential != s.credential) return false;
      std::size_t k = 0;
      for (const std::string& u : e.URLs) {
        if (k < s.urls.size() && u == s.urls[k]) ++k;
      }
      return k == s.urls.size();
    };
    while (from < w.ICEServers.size() && !fromEntry(w.ICEServers[from])) ++from;
    FUZZ_CHECK(from < w.ICEServers.size());
    ++from;
    for (const std::string& url : s.urls) {
      FUZZ_CHECK(rtc::validICEURL(url));
      FUZZ_DECODED();
      auto u = rtc::ParseServerURL(url);
      if (!u) continue;
      FUZZ_CHECK(!u->host.empty() && u->port != 0);
      FUZZ_CHECK(u->scheme == lower(url.substr(0, url.find(':'))));
      FUZZ_CHECK(u->transport.empty() || u->transport == "udp" || u->transport == "tcp");
      auto again = rtc::ParseServerURL(printURL(*u));
      FUZZ_CHECK(again && *again == *u);
      if (auto ip = rtc::ParseIP(u->host)) {
        FUZZ_CHECK(ip->size() == 4 || ip->size() == 16);
        auto back = rtc::ParseIP(rtc::FormatIP(*ip));
        FUZZ_CHECK(back && *back == *ip);
      }
    }
  }
  FUZZ_CHECK(rtc::iceServers(out) == out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (mode % 3) {
    case 0: trickled(mode, in); break;
    case 1: described(mode, in); break;
    default: servers(in); break;
  }
  return 0;
}
