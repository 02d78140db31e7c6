/*
 * Checks the connection recipes and the address, URL and session-text helpers they rest on, mostly
 * through tables that pair an input with its expected result. Table loops set a SCOPED_TRACE, so a
 * failure names its row. Small helpers carry the shared work: one turns an optional address into
 * text, one builds a remote-candidate predicate and runs rows through it, and a pair builds a
 * description with a chosen number of candidates and counts those left. The later tests look at
 * the recipes' parts, then at whole recipes. No state passes from one test to another.
 */
#include "client/rtc/recipes.h"

#include "proto/messages.h"

#include <gtest/gtest.h>

namespace voxharbor::rtc {
namespace {

TEST(FromPC, MapsEveryState) {
  struct Row {
    PCState in;
    std::string_view want;
  } rows[] = {
      {PCState::kUnset, "new"},         {PCState::kNew, "new"},
      {PCState::kConnecting, "connecting"}, {PCState::kConnected, "connected"},
      {PCState::kDisconnected, "disconnected"}, {PCState::kFailed, "failed"},
      {PCState::kClosed, "closed"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(PCStateName(r.in));
    EXPECT_EQ(fromPC(r.in), r.want);
  }
}

// Prefixes count only at the start of the name, so "ethbr-0" is allowed, while "host-only" is
// refused anywhere, as in "my-Host-Only-net". "vEthernet (WSL)" falls under "veth" once
// lower-cased. An empty name matches no rule and is allowed.
TEST(DefaultInterfaceFilter, Table) {
  struct Row {
    std::string_view name;
    bool allowed;
  } rows[] = {
      {"eth0", true},          {"wlan0", true},        {"enp3s0", true},
      {"lo", true},            {"vEthernet (WSL)", false}, {"Docker0", false},
      {"DOCKER_gwbridge", false}, {"br-1234abcd", false}, {"veth12ab", false},
      {"virbr0", false},       {"vboxnet0", false},    {"VirtualBox Host", false},
      {"vmware1", false},      {"vmnet8", false},      {"lxcbr0", false},
      {"lxdbr0", false},       {"cni0", false},        {"flannel.1", false},
      {"podman0", false},      {"awdl0", false},       {"llw0", false},
      {"anpi0", false},        {"bridge0", false},     {"my-Host-Only-net", false},
      {"ethbr-0", true},       {"", true},
      // Lower-cased character by character in the Unicode sense: a dotted
      // capital I is an "i".
      {"v\u0130rbr0", false},  {"CN\u0130-podnet", false}, {"\u0130nternal0", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(DefaultInterfaceFilter(r.name), r.allowed);
  }
}

// Gives a missing address the text "none", so one table column can hold both addresses and
// refusals.
std::string IPText(const std::optional<std::vector<uint8_t>>& ip) {
  return ip ? FormatIP(*ip) : "none";
}

TEST(ServerIP, Table) {
  struct Row {
    std::string_view in, want;
  } rows[] = {
      {"", "none"},
      {"203.0.113.7:9987", "203.0.113.7"},
      {"203.0.113.7", "203.0.113.7"},
      {"[2001:db8::1]:9987", "2001:db8::1"},
      {"[2001:db8::1]", "2001:db8::1"},
      {"2001:db8::1", "2001:db8::1"},
      {"[[::1]]", "::1"},
      {"::ffff:192.168.1.2", "192.168.1.2"},
      {"[::ffff:10.0.0.1]:1", "10.0.0.1"},
      {"chat.example.org:9987", "none"},
      {"chat.example.org", "none"},
      {"203.0.113.7:99999", "none"},
      {"203.0.113.7:", "none"},
      {"1.2.3", "none"},
      {"fe80::1%eth0", "fe80::1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(IPText(serverIP(r.in)), r.want);
  }
}

// Of two zero runs of equal length the first is shortened, so 2001:db8:0:0:1:0:0:1 becomes
// 2001:db8::1:0:0:1, and a single zero group stays "0". Dotted form is kept for IPv4-mapped
// addresses: "::7f00:1" stays in hex. ParseIP runs without unmap here, so the mapped row still has
// 16 bytes.
TEST(FormatIP, RFC5952) {
  EXPECT_EQ(FormatIP(*ParseIP("::7f00:1")), "::7f00:1");
  EXPECT_EQ(FormatIP(*ParseIP("2001:db8:0:0:1:0:0:1")), "2001:db8::1:0:0:1");
  EXPECT_EQ(FormatIP(*ParseIP("2001:0db8:0000:0001:0001:0001:0001:0001")), "2001:db8:0:1:1:1:1:1");
  EXPECT_EQ(FormatIP(*ParseIP("::")), "::");
  EXPECT_EQ(FormatIP(*ParseIP("::ffff:1.2.3.4")), "::ffff:1.2.3.4");
}

struct PolicyRow {
  std::string_view candidate;
  bool accepted;
};

void CheckPolicy(std::string_view server, bool loopback, std::initializer_list<PolicyRow> rows) {
  IPPolicy policy = remoteIPPolicy(server, loopback);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(server) + " loopback=" + (loopback ? "1" : "0") + " cand=" +
                 std::string(r.candidate));
    auto ip = ParseIP(r.candidate);
    ASSERT_TRUE(ip);
    EXPECT_EQ(policy(*ip), r.accepted);
  }
}

TEST(RemoteIPPolicy, PublicServer) {
  // The first entry spells out PolicyRow because auto deduces the list's element type from it; a
  // bare braced pair gives nothing to deduce from.
  auto rows = {PolicyRow{"192.168.1.10", false}, {"10.0.0.5", false},   {"169.254.3.3", false},
               {"100.64.1.1", false},            {"172.16.0.1", false}, {"fd00::1", false},
               {"fe80::1", false},               {"203.0.113.7", true}, {"198.51.100.2", true},
               {"127.0.0.1", false},             {"::1", false},        {"0.0.0.0", false},
               {"::", false},                    {"224.0.0.1", false},  {"ff02::1", false},
               {"255.255.255.255", false},       {"::ffff:192.168.1.10", false},
               {"::ffff:198.51.100.2", true},    {"2001:db8::5", true}, {"100.128.0.1", true}};
  CheckPolicy("203.0.113.7:9987", false, rows);
}

TEST(RemoteIPPolicy, LoopbackFlag) {
  CheckPolicy("203.0.113.7:9987", true,
              {{"127.0.0.1", true}, {"::1", true}, {"0.0.0.0", false}, {"192.168.1.10", false}});
  // The server's own address is taken even when it is loopback.
  CheckPolicy("127.0.0.1:9987", false, {{"127.0.0.1", true}, {"127.0.0.2", false}, {"10.1.1.1", true}});
}

// A private or shared-range server, a host name and an empty address are treated alike: private
// candidates pass, since the server is not known to be public. Loopback, multicast and broadcast
// addresses stay refused even then.
TEST(RemoteIPPolicy, LocalServer) {
  for (std::string_view server : {"192.168.1.2:9987", "100.64.0.9", "voice.example.org:9987", ""}) {
    CheckPolicy(server, false,
                {{"192.168.1.10", true}, {"10.0.0.5", true}, {"169.254.3.3", true},
                 {"100.64.1.1", true}, {"fd12::1", true}, {"127.0.0.1", false},
                 {"224.0.0.1", false}, {"255.255.255.255", false}, {"203.0.113.9", true}});
  }
}

// No server address and loopback allowed is the widest setting, so these refusals come from the
// byte count alone.
TEST(RemoteIPPolicy, BadLengths) {
  IPPolicy policy = remoteIPPolicy("", true);
  std::vector<uint8_t> three{1, 2, 3}, five{1, 2, 3, 4, 5}, empty;
  EXPECT_FALSE(policy(three));
  EXPECT_FALSE(policy(five));
  EXPECT_FALSE(policy(empty));
}

// The scheme must match as a whole, so "stunx:host" fails although it begins with "stun". The
// prefix "stun:" has 5 bytes, so 507 more reach the limit of 512 exactly and 508 exceed it. The
// rows own their strings because the last two are built at run time, and a view of such a
// temporary would dangle.
TEST(ValidICEURL, Table) {
  struct Row {
    std::string in;
    bool valid;
  } rows[] = {
      {"stun:stun.example.org:3478", true},
      {"STUN:x", true},
      {"turn:turn.example.org?transport=tcp", true},
      {"turns:x", true},
      {"stuns:x", true},
      {"stun:", false},
      {"stun", false},
      {"", false},
      {"http://example.org", false},
      {"stunx:host", false},
      {":stun", false},
      {"stun:" + std::string(507, 'a'), true},   // 512 bytes
      {"stun:" + std::string(508, 'a'), false},  // 513 bytes
  };
  for (const auto& r : rows) {
    // Cut to 40 characters so that the URLs of about 512 bytes do not flood a failure message.
    SCOPED_TRACE(r.in.substr(0, 40));
    EXPECT_EQ(validICEURL(r.in), r.valid);
  }
}

// The first server's user name is one byte too long. It is skipped without using up a place, so s2
// to s5 fill the four places and s6 falls to the limit. That is why out[i] is compared with number
// i + 2.
TEST(IceServers, SkipsLongUserAndStopsAtFour) {
  std::vector<IceServer> in;
  for (int i = 1; i <= 6; ++i) {
    in.push_back({{"stun:s" + std::to_string(i)}, "user", "pw"});
  }
  in[0].username = std::string(513, 'u');
  auto out = iceServers(in);
  ASSERT_EQ(out.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i].urls[0], "stun:s" + std::to_string(i + 2));
  EXPECT_EQ(out[0].username, "user");
  EXPECT_EQ(out[0].credential, "pw");
}

// The first three records each break a different rule: user name length, credential length, and no
// valid URL. Records 3 to 5 remain in order, so out[2] is t5.
TEST(IceServers, FromWelcomeRecords) {
  std::vector<proto::ICEServer> in(6);
  for (int i = 0; i < 6; ++i) in[i] = {{"turn:t" + std::to_string(i) + ":3478?transport=udp"}, "u", "p"};
  in[0].Username = std::string(513, 'u');
  in[1].Credential = std::string(513, 'c');
  in[2].URLs = {"turn:", "https://x"};
  auto out = iceServers(in);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (IceServer{{"turn:t3:3478?transport=udp"}, "u", "p"}));
  EXPECT_EQ(out[2].urls[0], "turn:t5:3478?transport=udp");
}

// "http:x" is dropped without counting toward the four URLs, so "stun:a" to "turn:d" are kept and
// "stun:e" is one too many. Kept URLs are not rewritten: "STUN:b" keeps its capitals. The
// credential of 512 bytes passes and the one of 513 loses its server.
TEST(IceServers, CredentialLimitsAndURLs) {
  std::vector<IceServer> in = {
      {{"http:x", "stun:a", "STUN:b", "turns:c", "turn:d", "stun:e"}, "", std::string(512, 'p')},
      {{"stun:", "ftp:x"}, "", ""},
      {{"stun:f"}, "", std::string(513, 'p')},
      {{}, "", ""},
  };
  auto out = iceServers(in);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].urls, (std::vector<std::string>{"stun:a", "STUN:b", "turns:c", "turn:d"}));
  EXPECT_EQ(out[0].credential.size(), 512u);
}

// Builds a description with candidates numbered from 0. With four or more of them, an "a=mid:0"
// line stands after the fourth, to show that other lines among the candidates survive. The closing
// "a=end-of-candidates" does not begin with "a=candidate:" and so must never be counted or cut.
std::string Lines(int candidates, const std::string& eol = "\r\n") {
  std::string s = "v=0" + eol + "o=- 1 2 IN IP4 0.0.0.0" + eol + "m=audio 9 UDP/TLS/RTP/SAVPF 111" + eol;
  for (int i = 0; i < candidates; ++i) {
    s += "a=candidate:" + std::to_string(i) + " 1 udp 1 10.0.0.1 " + std::to_string(1000 + i) +
         " typ host" + eol;
    if (i == 3) s += "a=mid:0" + eol;
  }
  s += "a=end-of-candidates" + eol;
  return s;
}

int CountCandidates(const std::string& s) {
  int n = 0;
  // Stepping p by one moves past the start of the last hit; otherwise find would return the same
  // place forever.
  for (size_t p = 0; (p = s.find("a=candidate:", p)) != std::string::npos; ++p) ++n;
  return n;
}

TEST(LimitSDPCandidates, CutsAtLimit) {
  std::string in = Lines(40);
  auto [out, dropped] = limitSDPCandidates(in, kMaxVoiceOfferCandidates);
  EXPECT_EQ(dropped, 8);
  EXPECT_EQ(CountCandidates(out), 32);
  EXPECT_NE(out.find("a=candidate:31 "), std::string::npos);
  EXPECT_EQ(out.find("a=candidate:32 "), std::string::npos);
  EXPECT_NE(out.find("a=mid:0\r\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("a=end-of-candidates\r\n"));
  // The mid line stands within the first 32 candidates and the tail is the same for each count, so
  // cutting 40 down to 32 must give this text byte for byte.
  EXPECT_EQ(out, Lines(32));
}

TEST(LimitSDPCandidates, PassThrough) {
  // Exactly 32 candidates is still within the limit. The bare "\n" line ends also show that they
  // are not turned into "\r\n".
  for (int n : {0, 31, 32}) {
    SCOPED_TRACE(n);
    std::string in = Lines(n, "\n");
    auto [out, dropped] = limitSDPCandidates(in, 32);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(out, in);
  }
  // A last line without line end is kept as it is.
  auto [out, dropped] = limitSDPCandidates("a=candidate:1\na=candidate:2", 1);
  EXPECT_EQ(out, "a=candidate:1\n");
  EXPECT_EQ(dropped, 1);
}

// Three sections repeat the same 20 candidates. That is 60 lines but only 20 distinct ones, below
// the limit of 32, so nothing is cut; counting every line would have dropped 28.
TEST(LimitUniqueCandidates, RepeatsInBundledSections) {
  std::string section;
  for (int i = 0; i < 20; ++i) section += "a=candidate:" + std::to_string(i) + " 1 udp 1 1.2.3.4 9 typ host\r\n";
  std::string in = "v=0\r\n";
  for (int m = 0; m < 3; ++m) in += "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n" + section;
  auto [out, dropped] = limitUniqueCandidates(in, 32);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(CountCandidates(out), 60);
  EXPECT_EQ(out, in);
}

TEST(LimitUniqueCandidates, FortyDistinct) {
  std::string in;
  auto cand = [](int i, std::string_view eol) {
    return "a=candidate:" + std::to_string(i) + " 1 udp 1 1.2.3.4 9 typ host" + std::string(eol);
  };
  for (int i = 0; i < 40; ++i) in += cand(i, "\r\n");
  // Later repeats of kept candidates stay, also with another line end.
  in += cand(5, "\n") + cand(35, "\r\n") + cand(31, "");
  auto [out, dropped] = limitUniqueCandidates(in, 32);
  // Eight distinct candidates, 32 to 39, are over the limit, and the later repeat of 35 goes with
  // them, which makes nine. The repeats of 5 and 31 stay although their line ends differ from the
  // first occurrence.
  EXPECT_EQ(dropped, 9);
  std::string want;
  for (int i = 0; i < 32; ++i) want += cand(i, "\r\n");
  want += cand(5, "\n") + cand(31, "");
  EXPECT_EQ(out, want);
}

TEST(SDPIdentity, Table) {
  struct Row {
    std::string_view sdp, session, fp;
  } rows[] = {
      {"", "", ""},
      {"v=0\r\ns=-\r\n", "", ""},
      {"v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n", "4611731400430051336", ""},
      {"o=onlyone\r\no=- 77 1 IN IP4 0.0.0.0\r\no=- 88 1\r\n", "77", ""},
      {"o=  a \t b\n", "b", ""},
      {"a=fingerprint:SHA-256 AB:CD:EF\r\na=fingerprint:sha-1 00\r\n", "", "sha-256 ab:cd:ef"},
      {"o=- 1 1 IN IP4 x\nm=audio\na=fingerprint:sha-256 AA\nm=video\na=fingerprint:sha-256 BB\n",
       "1", "sha-256 aa"},
      // Fields are separated by any Unicode white space; the fingerprint
      // is lower-cased in the Unicode sense.
      {"o=-\u00a042\u20031 IN IP4 x\r\n", "42", ""},
      {"o=- 7\v9 1\r\n", "7", ""},
      {"o=- \xff\xfe 1\r\n", "\xff\xfe", ""},
      {"a=fingerprint:SHA-256 \u00c0B:\u0130\r\n", "", "sha-256 \u00e0b:i"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sdp);
    auto [session, fp] = sdpIdentity(r.sdp);
    EXPECT_EQ(session, r.session);
    EXPECT_EQ(fp, r.fp);
  }
  // Letter case and a missing line end must not make one remote connection look like two.
  EXPECT_EQ(sdpIdentity("a=fingerprint:SHA-256 AB:cd"), sdpIdentity("a=fingerprint:sha-256 ab:CD\r\n"));
}

TEST(MediaEngine, Recipes) {
  auto voice = NewMediaEngine();
  ASSERT_TRUE(voice.ok());
  ASSERT_EQ(voice->Codecs(MediaKind::kAudio).size(), 1u);
  EXPECT_EQ(voice->Codecs(MediaKind::kAudio)[0], OpusCodec());
  EXPECT_EQ(OpusCodec().payloadType, 111);
  EXPECT_EQ(OpusCodec().channels, 2);
  EXPECT_TRUE(voice->Codecs(MediaKind::kVideo).empty());
  ASSERT_EQ(voice->Extensions().size(), 1u);
  EXPECT_EQ(voice->Extensions()[0].uri, "urn:voxharbor:audio-meta:1");

  auto video = NewVideoMediaEngine();
  ASSERT_TRUE(video.ok());
  ASSERT_EQ(video->Codecs(MediaKind::kVideo).size(), 1u);
  EXPECT_EQ(video->Codecs(MediaKind::kVideo)[0].payloadType, 102);
  EXPECT_EQ(video->Codecs(MediaKind::kVideo)[0].feedback.size(), 3u);
  EXPECT_TRUE(video->Extensions().empty());

  MediaEngine m;
  // An Error is true when it holds a failure, so EXPECT_FALSE means the first registration
  // succeeded.
  EXPECT_FALSE(m.RegisterCodec(OpusCodec(), MediaKind::kAudio));
  base::Error dup = m.RegisterCodec(OpusCodec(), MediaKind::kAudio);
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup.Message(), "rtc: payload type 111 registered twice");
}

TEST(Interceptors, Order) {
  bool called = false;
  auto voice = NewInterceptors([&](std::shared_ptr<StatsReader>) { called = true; });
  ASSERT_TRUE(voice.ok());
  ASSERT_EQ(voice->size(), 3u);
  EXPECT_TRUE(std::holds_alternative<ReceiverReportStage>((*voice)[0]));
  EXPECT_TRUE(std::holds_alternative<SenderReportStage>((*voice)[1]));
  ASSERT_TRUE(std::holds_alternative<StatsStage>((*voice)[2]));
  // Calling the stored slot with a null reader proves that the caller's function was kept; the
  // lambda ignores its argument.
  std::get<StatsStage>((*voice)[2]).slot(nullptr);
  EXPECT_TRUE(called);

  auto up = NewVideoInterceptors(true);
  ASSERT_EQ(up->size(), 3u);
  // std::get throws when the stage is of another type, so this line checks the kind of stage as
  // well as its size.
  EXPECT_EQ(std::get<NackResponderStage>((*up)[2]).size, 2048);
  auto down = NewVideoInterceptors(false);
  ASSERT_EQ(down->size(), 3u);
  const auto& gen = std::get<NackGeneratorStage>((*down)[2]);
  EXPECT_EQ(gen.size, 2048);
  EXPECT_EQ(gen.interval, std::chrono::milliseconds(20));
  EXPECT_EQ(gen.maxNacksPerPacket, 5);
}

TEST(SettingEngine, Defaults) {
  SettingEngine s = newSettingEngine(false, nullptr, "203.0.113.7:9987");
  // The fields stand in the order udp4, udp6, tcp4, tcp6, so only TCP over IPv6 is off.
  EXPECT_EQ(s.networkTypes, (NetworkTypes{true, true, true, false}));
  EXPECT_FALSE(s.multicastDNS);
  EXPECT_FALSE(s.includeLoopback);
  EXPECT_EQ(s.disconnectedTimeout, std::chrono::seconds(3));
  EXPECT_EQ(s.failedTimeout, std::chrono::seconds(10));
  EXPECT_EQ(s.keepAliveInterval, std::chrono::seconds(1));
  ASSERT_TRUE(s.interfaceFilter);
  EXPECT_FALSE(s.interfaceFilter("docker0"));
  ASSERT_TRUE(s.remoteIPFilter);
  EXPECT_FALSE(s.remoteIPFilter(*ParseIP("192.168.0.1")));
  EXPECT_EQ(s.srtpReplayWindow, 0u);

  // A caller's filter replaces the default one instead of adding to it: "eth0", which the default
  // allows, is refused here.
  SettingEngine own = newSettingEngine(true, [](std::string_view n) { return n == "lo"; }, "");
  EXPECT_TRUE(own.includeLoopback);
  EXPECT_TRUE(own.interfaceFilter("lo"));
  EXPECT_FALSE(own.interfaceFilter("eth0"));
  EXPECT_TRUE(own.remoteIPFilter(*ParseIP("127.0.0.1")));
}

TEST(Recipes, VideoReplayWindow) {
  auto voice = VoiceRecipe(false, nullptr, "", nullptr);
  ASSERT_TRUE(voice.ok());
  EXPECT_EQ(voice->settings.srtpReplayWindow, 0u);
  // Elements of a braced list are const, so each result is copied into the loop variable and must
  // stay copyable.
  for (auto recipe : {ScreenPublishRecipe(false, nullptr, ""), ScreenWatchRecipe(false, nullptr, "")}) {
    ASSERT_TRUE(recipe.ok());
    EXPECT_EQ(recipe->settings.srtpReplayWindow, 8192u);
    EXPECT_TRUE(recipe->settings.replayProtection);
    EXPECT_EQ(recipe->media.Codecs(MediaKind::kVideo)[0].mimeType, "video/H264");
  }
}

}  // namespace
}  // namespace voxharbor::rtc
