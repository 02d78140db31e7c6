/*
 * Pins down the JSON wire format of the protocol records in both directions. The golden tests
 * build records, turn them into text through JSON or Encode, and compare that text byte for byte
 * in Check, so member names, member order and the choice of omitted members are all part of the
 * contract. The reading tests go the other way: json::Unmarshal fills an Envelope that holds its
 * payload as raw text, and Decode then reads that payload into a record. They check the members
 * that result or the exact error message. Tests share no state, since each builds its own values.
 */
#include "proto/messages.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace voxharbor::proto {
namespace {

// Marshals a value for comparison. A failure is recorded as non-fatal and yields an empty string,
// so a table of cases can still be built to its end.
template <class T>
std::string JSON(const T& v) {
  auto r = json::Marshal(v);
  // The streamed message is evaluated only when the expectation fails, so r.error() is not called
  // on a successful result.
  EXPECT_TRUE(r.ok()) << r.error().Message();
  // An empty string is never valid JSON, so a failed marshal cannot match a golden text by
  // accident.
  return r.ok() ? *r : std::string();
}

// One comparison of written text with expected text. got is computed while the table is being
// built, before Check runs, so a marshal failure inside JSON is reported without the case name;
// only the mismatch that follows carries it.
struct Golden {
  const char* name;
  std::string got;
  std::string want;
};

// Runs through all cases even after a mismatch, because EXPECT_EQ does not return. The trace adds
// the case name to the failure output, as the line number alone is the same for each case.
void Check(const std::vector<Golden>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// ---- Golden bytes, per record family ----

TEST(ProtoGolden, Envelope) {
  // Encode without a payload gives text directly, while the form with a payload gives a result
  // that can fail and is unwrapped with *. A call number of 0 means "no id" and drops the member;
  // 4294967295 is the largest uint32 and must come out unsigned. In the Envelope records, D is
  // copied into the output as JSON text, not quoted as a string, and an empty D drops "d"
  // altogether.
  Check({
      {"request without payload: only t and id", Encode("rtc.restart", 7),
       R"({"t":"rtc.restart","id":7})"},
      {"message without reply: no id", *Encode("chat.typing", 0, ChatTyping{{"channel", 4, ""}, 0}),
       R"({"t":"chat.typing","d":{"target":{"kind":"channel","id":4}}})"},
      {"request with payload", *Encode("ch.join", 3, JoinChannel{9, ""}),
       R"({"t":"ch.join","id":3,"d":{"channel":9}})"},
      {"largest call number", Encode("ping", 4294967295u), R"({"t":"ping","id":4294967295})"},
      {"type is escaped", Encode("a\"b", 0), R"({"t":"a\"b"})"},
      {"envelope record, empty d left out", JSON(Envelope{"ok", 5, {}}), R"({"t":"ok","id":5})"},
      {"envelope record, d written as it is",
       JSON(Envelope{"err", 2, json::RawJSON{R"({"code":"x"})"}}),
       R"({"t":"err","id":2,"d":{"code":"x"}})"},
  });
}

// An empty msg and a retryAfterMs of 0 are left out, so the shortest error is the code alone.
TEST(ProtoGolden, ErrorRecord) {
  Check({
      {"code only", JSON(Error("not_found")), R"({"code":"not_found"})"},
      {"all", JSON(Error("rate_limited", "slow down", 1500)),
       R"({"code":"rate_limited","msg":"slow down","retryAfterMs":1500})"},
  });
}

// Covers the records exchanged while a connection is set up, each in a minimal and, where it has
// omittable members, a full form.
TEST(ProtoGolden, Login) {
  Hello h;
  h.Version = 1;
  h.Client = "voxharbor-desktop/dev";
  h.Platform = "linux/amd64";
  h.Nick = "ann";
  h.PubKey = "pk";
  h.Sig = "sg";
  h.CertFP = "fp";
  // Copied before the optional members are set, so the two golden texts differ by exactly those
  // members and show which ones are omitted at zero.
  Hello full = h;
  full.Password = "pw";
  full.Channel = 12;
  full.ChannelPassword = "cpw";
  full.Muted = true;
  full.Deaf = true;
  full.DMSince = 99;
  // Ties the golden text to ClientFeatures(): a feature added, removed or reordered there changes
  // the expected "features" list below.
  full.Features = ClientFeatures();
  Welcome w;
  w.Session = 5;
  w.UID = "u";
  w.Role = "user";
  Welcome wf = w;
  // The first server has empty credentials and must come out with urls alone; the second has both
  // and writes them as "username" and "credential".
  wf.ICEServers = {{{"stun:a"}, "", ""}, {{"turn:b", "turns:c"}, "name", "secret"}};
  wf.ChatSeq = 8;
  wf.DMs = {{"u2", "bob", 2, 40, 1700000000000, "hi"}};
  wf.Features = {"screen1"};
  wf.Screens = {{1, 5, "monitor", "Screen", 1920, 1080, 30, 0, 17}};
  // A set optional holding zeros is still written, as "screen":{"maxSources":0,"maxKbps":0}. In w
  // it stays unset and the member is missing, which is how a reader tells the two apart.
  wf.Limits.Screen = ScreenLimits{};
  // Adjacent raw literals join into one string, so the breaks inside the expected texts add no
  // characters. In a Welcome the empty channels and users appear as [], while empty iceServers,
  // dms, features and screens vanish. Order counts too: iceServers stands between perms and
  // limits, so moving a member in the record's written order fails here even though the JSON would
  // mean the same.
  Check({
      {"hello, omitted members left out", JSON(h),
       R"({"version":1,"client":"voxharbor-desktop/dev","platform":"linux/amd64","nick":"ann",)"
       R"("pubKey":"pk","sig":"sg","certFp":"fp"})"},
      {"hello, all members", JSON(full),
       R"({"version":1,"client":"voxharbor-desktop/dev","platform":"linux/amd64","nick":"ann",)"
       R"("pubKey":"pk","sig":"sg","certFp":"fp","password":"pw","channel":12,)"
       R"("channelPassword":"cpw","muted":true,"deaf":true,"dmSince":99,)"
       R"("features":["screen1","chatnonce1"]})"},
      {"empty hello still has every plain member", JSON(Hello{}),
       R"({"version":0,"client":"","platform":"","nick":"","pubKey":"","sig":"","certFp":""})"},
      {"server hello", JSON(ServerHello{1, "srv", "Name", "n0nce", false}),
       R"({"version":1,"software":"srv","name":"Name","nonce":"n0nce","passwordRequired":false})"},
      {"welcome, empty lists written, omitted ones left out", JSON(w),
       R"({"session":5,"uid":"u","role":"user","server":{"name":"","welcome":"","software":"",)"
       R"("maxUsers":0,"defaultChannel":0},"channels":[],"users":[],"perms":)"
       R"({"createTempChannel":false,"manageChannels":false,"kick":false,"ban":false,)"
       R"("move":false,"serverMute":false,"deleteAnyMessage":false,"editServer":false,)"
       R"("manageRoles":false},"limits":{"maxChatLen":0,"maxUploadBytes":0,"historyDays":0}})"},
      {"welcome, optional members", JSON(wf),
       R"({"session":5,"uid":"u","role":"user","server":{"name":"","welcome":"","software":"",)"
       R"("maxUsers":0,"defaultChannel":0},"channels":[],"users":[],"perms":)"
       R"({"createTempChannel":false,"manageChannels":false,"kick":false,"ban":false,)"
       R"("move":false,"serverMute":false,"deleteAnyMessage":false,"editServer":false,)"
       R"("manageRoles":false},"iceServers":[{"urls":["stun:a"]},{"urls":["turn:b","turns:c"],)"
       R"("username":"name","credential":"secret"}],"limits":{"maxChatLen":0,)"
       R"("maxUploadBytes":0,"historyDays":0,"screen":{"maxSources":0,"maxKbps":0}},)"
       R"("chatSeq":8,"dms":[{"uid":"u2","nick":"bob","unread":2,"lastId":40,)"
       R"("lastTs":1700000000000,"preview":"hi"}],"features":["screen1"],"screens":[{"id":1,)"
       R"("sid":5,"kind":"monitor","name":"Screen","w":1920,"h":1080,"fps":30,"viewers":0,)"
       R"("started":17}]})"},
      {"server info", JSON(ServerInfo{"N", "# hi", "srv", 50, 1, 2, 300}),
       R"({"name":"N","welcome":"# hi","software":"srv","maxUsers":50,"defaultChannel":1,)"
       R"("afkChannel":2,"afkAfterSec":300})"},
      {"ice server: urls never omitted", JSON(ICEServer{}), R"({"urls":[]})"},
      {"ping", JSON(Ping{1700000000123}), R"({"ts":1700000000123})"},
  });
}

// Pairs a sparse and a full form of user and channel records, and checks that edit records write
// whatever is set, even if the value is empty or zero.
TEST(ProtoGolden, UsersAndChannels) {
  User u;
  u.Session = 3;
  u.UID = "uid";
  u.Nick = "ann";
  u.Channel = 7;
  u.Role = "mod";
  u.ConnectedAt = 1000;
  User uf = u;
  // These four flags are plain members: they are written as false in the sparse user too, unlike
  // the texts set below, which vanish when empty.
  uf.Muted = uf.Deaf = uf.ServerMuted = uf.Away = true;
  uf.AwayMessage = "brb";
  uf.Status = "st";
  uf.Client = "c";
  uf.Platform = "p";
  uf.AvatarID = "av";
  UserDetails ud;
  // UserDetails derives from User. Assigning through the base reference copies the user part alone
  // and leaves the statistics at their defaults, to be set one by one below.
  static_cast<User&>(ud) = u;
  // This and the next three values are exact in binary floating point, so their shortest decimal
  // text is unambiguous.
  ud.RTTMs = 12.5;
  ud.JitterMs = 1.75;
  ud.LossUpPct = 0.25;
  ud.LossDownPct = 0.5;
  // The largest uint64, 2^64 - 1. A writer that went through double would round it to
  // 18446744073709551616 and fail the comparison.
  ud.BytesUp = 18446744073709551615u;
  // A negative value shows that idleMs is signed, unlike the byte counters.
  ud.IdleMs = -1;
  ud.IP = "::1";
  Channel ch;
  ch.ID = 2;
  ch.Parent = 1;
  ch.Name = "Lobby";
  // Sort positions may be negative, so the member must stay a signed type.
  ch.Sort = -3;
  ch.MaxUsers = 10;
  ch.Codec = {64000, true};
  Channel chf = ch;
  chf.Topic = "t";
  chf.Description = "d";
  chf.Owner = "o";
  // Only the name is set. The other optionals must be absent from the text, because a member that
  // is present reads back as a set value, even when it is 0 or empty.
  ChannelEdit nameOnly;
  nameOnly.ID = 5;
  nameOnly.Name = "new";
  // The counterpart of nameOnly: each optional is set, but to its empty, zero or false value.
  // Omitting by value instead of by presence would reduce this text to {"id":5}.
  ChannelEdit all;
  all.ID = 5;
  all.Parent = 0;
  all.Name = "";
  all.Topic = "";
  all.Description = "";
  all.Sort = 0;
  all.Password = "";
  all.MaxUsers = 0;
  all.Permanent = false;
  all.Default = false;
  all.NoVoice = false;
  all.Codec = Codec{};
  // Setting muted to false has to reach the wire as {"muted":false}; dropped as a zero value, it
  // would look the same as an update that changes nothing.
  SelfUpdate mutedFalse;
  mutedFalse.Muted = false;
  ChannelSpec spec;
  spec.Name = "n";
  spec.Codec.Bitrate = 1;
  // Filled by position, so the values follow the declaration order of ChannelSpec: parent, name,
  // topic, description, sort, password, user limit, permanent, no voice, codec, join. Inserting a
  // member in the middle of the struct shifts the values after it.
  ChannelSpec specAll{1, "n", "t", "d", 2, "p", 3, true, true, {1, false}, true};
  SelfUpdate selfAll;
  selfAll.Nick = "n";
  selfAll.Muted = true;
  selfAll.Deaf = false;
  selfAll.Away = true;
  selfAll.AwayMessage = "";
  selfAll.Status = "s";
  selfAll.AvatarID = "a";
  // In the leave and move records a "by" of 0 means that no other session caused the event, and it
  // is left out: UserMove{1, 2, 3, 0} ends after "to", and UserMove{1, 2, 3, 4} adds "by":4. The
  // user details must be one flat object, with the user members first and the statistics after
  // them, not a nested user.
  Check({
      {"user: empty optional texts left out, flags always there", JSON(u),
       R"({"sid":3,"uid":"uid","nick":"ann","ch":7,"role":"mod","muted":false,"deaf":false,)"
       R"("serverMuted":false,"away":false,"connectedAt":1000})"},
      {"user, all", JSON(uf),
       R"({"sid":3,"uid":"uid","nick":"ann","ch":7,"role":"mod","muted":true,"deaf":true,)"
       R"("serverMuted":true,"away":true,"awayMsg":"brb","status":"st","client":"c",)"
       R"("platform":"p","connectedAt":1000,"avatar":"av"})"},
      {"user details: one flat object", JSON(ud),
       R"({"sid":3,"uid":"uid","nick":"ann","ch":7,"role":"mod","muted":false,"deaf":false,)"
       R"("serverMuted":false,"away":false,"connectedAt":1000,"rttMs":12.5,"jitterMs":1.75,)"
       R"("lossUpPct":0.25,"lossDownPct":0.5,"bytesUp":18446744073709551615,"bytesDown":0,)"
       R"("idleMs":-1,"ip":"::1"})"},
      {"user leave", JSON(UserLeave{1, "quit", 0, ""}), R"({"sid":1,"reason":"quit"})"},
      {"user leave by moderator", JSON(UserLeave{1, "kick", 2, "bye"}),
       R"({"sid":1,"reason":"kick","by":2,"msg":"bye"})"},
      {"user move", JSON(UserMove{1, 2, 3, 0}), R"({"sid":1,"from":2,"to":3})"},
      {"user move by moderator", JSON(UserMove{1, 2, 3, 4}), R"({"sid":1,"from":2,"to":3,"by":4})"},
      {"channel", JSON(ch),
       R"({"id":2,"parent":1,"name":"Lobby","sort":-3,"hasPassword":false,"maxUsers":10,)"
       R"("permanent":false,"default":false,"noVoice":false,"codec":{"bitrate":64000,"music":true}})"},
      {"channel, all", JSON(chf),
       R"({"id":2,"parent":1,"name":"Lobby","topic":"t","desc":"d","sort":-3,"hasPassword":false,)"
       R"("maxUsers":10,"permanent":false,"default":false,"noVoice":false,)"
       R"("codec":{"bitrate":64000,"music":true},"owner":"o"})"},
      {"channel spec", JSON(spec),
       R"({"parent":0,"name":"n","sort":0,"maxUsers":0,"permanent":false,"noVoice":false,)"
       R"("codec":{"bitrate":1,"music":false},"join":false})"},
      {"channel spec, all", JSON(specAll),
       R"({"parent":1,"name":"n","topic":"t","desc":"d","sort":2,"password":"p","maxUsers":3,)"
       R"("permanent":true,"noVoice":true,"codec":{"bitrate":1,"music":false},"join":true})"},
      {"channel edit of the name only", JSON(nameOnly), R"({"id":5,"name":"new"})"},
      {"channel edit: set optionals written even when empty", JSON(all),
       R"({"id":5,"parent":0,"name":"","topic":"","desc":"","sort":0,"password":"",)"
       R"("maxUsers":0,"permanent":false,"default":false,"noVoice":false,)"
       R"("codec":{"bitrate":0,"music":false}})"},
      {"join channel", JSON(JoinChannel{4, "pw"}), R"({"channel":4,"password":"pw"})"},
      {"self update that sets muted to false", JSON(mutedFalse), R"({"muted":false})"},
      {"empty self update", JSON(SelfUpdate{}), R"({})"},
      {"self update, all set", JSON(selfAll),
       R"({"nick":"n","muted":true,"deaf":false,"away":true,"awayMsg":"","status":"s","avatar":"a"})"},
      {"session ref", JSON(SessionRef{9}), R"({"sid":9})"},
      {"id ref", JSON(IDRef{9}), R"({"id":9})"},
      {"permissions of admin", JSON(PermissionsFor("admin", false)),
       R"({"createTempChannel":true,"manageChannels":true,"kick":true,"ban":true,"move":true,)"
       R"("serverMute":true,"deleteAnyMessage":true,"editServer":true,"manageRoles":true})"},
  });
}

// Covers chat targets, messages, requests about them and file tokens. A target writes its kind
// even when empty, but its id and uid only when they are not zero or empty.
TEST(ProtoGolden, ChatAndFiles) {
  ChatMessage m;
  m.ID = 10;
  // A direct message names its peer by uid, so the numeric id stays 0 and does not appear in the
  // text.
  m.Target = {"dm", 0, "peer"};
  m.FromUID = "me";
  m.FromNick = "ann";
  m.Text = "hi";
  m.TS = 5;
  ChatMessage mf = m;
  mf.FromSession = 3;
  mf.EditedTS = 6;
  mf.Deleted = true;
  mf.ReplyTo = 9;
  // The first attachment has no dimensions and loses "w" and "h"; the second keeps 640 and 480.
  mf.Attachments = {{"f1", "a.png", 100, "image/png", 0, 0}, {"f2", "b.png", 2, "image/png", 640, 480}};
  // The keys are given out of order on purpose of the check: output is sorted by key, and "+1"
  // begins with byte 0x2B, which is lower than the emoji's first byte 0xF0, so "+1" comes first.
  mf.Reactions = {{"\xF0\x9F\x91\x8D", {"u1"}}, {"+1", {"u2", "u3"}}};
  mf.Nonce = "abc";
  mf.Mentions = {"u9"};
  // Escapes are not processed inside raw literals, so the expected reactions text closes the raw
  // literal, adds the emoji bytes as an ordinary string and opens a new one. Some empty values
  // carry meaning and must stay: an edit to empty text writes "text":"", a removed reaction writes
  // "on":false, and an empty history page still has "messages":[] and "more":false. In a history
  // request, zero for "before" or "limit" drops the member.
  Check({
      {"chat target, channel", JSON(ChatTarget{"channel", 42, ""}), R"({"kind":"channel","id":42})"},
      {"chat target, server", JSON(ChatTarget{"server", 0, ""}), R"({"kind":"server"})"},
      {"chat target, empty kind still written", JSON(ChatTarget{}), R"({"kind":""})"},
      {"chat message", JSON(m),
       R"({"id":10,"target":{"kind":"dm","uid":"peer"},"fromUid":"me","fromNick":"ann",)"
       R"("text":"hi","ts":5})"},
      {"chat message, all; reactions sorted by key", JSON(mf),
       R"({"id":10,"target":{"kind":"dm","uid":"peer"},"fromUid":"me","fromNick":"ann",)"
       R"("fromSid":3,"text":"hi","ts":5,"editedTs":6,"deleted":true,"replyTo":9,)"
       R"("attachments":[{"id":"f1","name":"a.png","size":100,"mime":"image/png"},)"
       R"({"id":"f2","name":"b.png","size":2,"mime":"image/png","w":640,"h":480}],)"
       R"("reactions":{"+1":["u2","u3"],")" "\xF0\x9F\x91\x8D" R"(":["u1"]},"nonce":"abc",)"
       R"("mentions":["u9"]})"},
      {"chat send", JSON(ChatSend{{"server", 0, ""}, "yo", 0, {}, ""}),
       R"({"target":{"kind":"server"},"text":"yo"})"},
      {"chat send, all", JSON(ChatSend{{"server", 0, ""}, "yo", 4, {"f1"}, "n-1"}),
       R"({"target":{"kind":"server"},"text":"yo","replyTo":4,"attachments":["f1"],"nonce":"n-1"})"},
      {"chat edit", JSON(ChatEdit{1, ""}), R"({"id":1,"text":""})"},
      {"chat react", JSON(ChatReact{1, "x", false}), R"({"id":1,"emoji":"x","on":false})"},
      {"history request", JSON(ChatHistoryReq{{"channel", 1, ""}, 0, 50}),
       R"({"target":{"kind":"channel","id":1},"limit":50})"},
      {"history request, before", JSON(ChatHistoryReq{{"channel", 1, ""}, 77, 0}),
       R"({"target":{"kind":"channel","id":1},"before":77})"},
      {"history: nothing omitted", JSON(ChatHistory{{"server", 0, ""}, {}, false}),
       R"({"target":{"kind":"server"},"messages":[],"more":false})"},
      {"typing from the client: no sid", JSON(ChatTyping{{"dm", 0, "u"}, 0}),
       R"({"target":{"kind":"dm","uid":"u"}})"},
      {"typing from the server", JSON(ChatTyping{{"server", 0, ""}, 8}),
       R"({"target":{"kind":"server"},"sid":8})"},
      {"msg ref", JSON(MsgRef{3}), R"({"id":3})"},
      {"file token", JSON(FileToken{"tok", 99}), R"({"token":"tok","expiresAt":99})"},
  });
}

TEST(ProtoGolden, Moderation) {
  ServerEdit se;
  // The single set member is 0, which must be written: the result is {"afkAfterSec":0} and not an
  // empty object.
  se.AFKAfterSec = 0;
  ServerEdit seAll;
  seAll.Name = "N";
  seAll.WelcomeMessage = "";
  seAll.MaxUsers = 0;
  seAll.DefaultChannel = 1;
  seAll.AFKChannel = 0;
  seAll.AFKAfterSec = 60;
  // Zero is treated differently from record to record. A Ban always writes "expires", so 0 is
  // visible there, while Kicked leaves it out at 0. A BanReq names its subject by sid or uid, and
  // whichever is zero or empty is omitted, but "ip" and "durationSec" are always present.
  Check({
      {"kick", JSON(KickReq{1, false, ""}), R"({"sid":1,"fromServer":false})"},
      {"kick with reason", JSON(KickReq{1, true, "r"}), R"({"sid":1,"fromServer":true,"reason":"r"})"},
      {"ban by uid: ip and duration always written", JSON(BanReq{0, "u", false, 0, ""}),
       R"({"uid":"u","ip":false,"durationSec":0})"},
      {"ban of a session", JSON(BanReq{4, "", true, 3600, "spam"}),
       R"({"sid":4,"ip":true,"durationSec":3600,"reason":"spam"})"},
      {"ban", JSON(Ban{1, "", "", "", "", "", 5, 0}), R"({"id":1,"created":5,"expires":0})"},
      {"ban, all", JSON(Ban{1, "u", "1.2.3.4", "n", "r", "mod", 5, 6}),
       R"({"id":1,"uid":"u","ip":"1.2.3.4","nick":"n","reason":"r","by":"mod","created":5,"expires":6})"},
      {"ban list", JSON(BanList{}), R"({"bans":[]})"},
      {"move", JSON(MoveUserReq{1, 2}), R"({"sid":1,"channel":2})"},
      {"mute", JSON(ServerMuteReq{1, false}), R"({"sid":1,"muted":false})"},
      {"role", JSON(SetRoleReq{"u", "admin"}), R"({"uid":"u","role":"admin"})"},
      {"server edit, set to 0", JSON(se), R"({"afkAfterSec":0})"},
      {"server edit, all set", JSON(seAll),
       R"({"name":"N","welcome":"","maxUsers":0,"defaultChannel":1,"afkChannel":0,"afkAfterSec":60})"},
      {"token create", JSON(TokenCreate{"mod"}), R"({"role":"mod"})"},
      {"token", JSON(Token{"k", "mod"}), R"({"token":"k","role":"mod"})"},
      {"token use", JSON(TokenUse{"k"}), R"({"token":"k"})"},
      {"poke request: nothing omitted", JSON(PokeReq{1, ""}), R"({"sid":1,"msg":""})"},
      {"poke", JSON(Poke{1, "ann", "hey"}), R"({"from":1,"fromNick":"ann","msg":"hey"})"},
      {"notice", JSON(Notice{"warn", "t"}), R"({"level":"warn","text":"t"})"},
      {"kicked", JSON(Kicked{"kick", "", "", 0}), R"({"reason":"kick"})"},
      {"kicked, all", JSON(Kicked{"ban", "mod", "bye", 77}),
       R"({"reason":"ban","by":"mod","msg":"bye","expires":77})"},
  });
}

TEST(ProtoGolden, MediaAndScreens) {
  ICECandidate c{"candidate:1", std::nullopt, std::nullopt};
  // Both optionals are set to values that look empty. They must be written all the same:
  // sdpMLineIndex counts from 0, so 0 names the first media section and differs from a missing
  // index.
  ICECandidate cf{"candidate:1", std::string(""), std::uint16_t{0}};
  // The SDP input holds a real carriage return and line feed, while \r\n in the raw expected text
  // is the four-character JSON escape for them. Lists differ as well: an empty "sessions" or
  // "channels" is dropped from a whisper, but "sids" stays as [] so that a screen with no viewers
  // is stated outright. The whisper's "list" is written even at 0.
  Check({
      {"sdp", JSON(SDP{"answer", "v=0\r\n"}), R"({"type":"answer","sdp":"v=0\r\n"})"},
      {"video sdp", JSON(VideoSDP{3, "offer", "v=0"}), R"({"gen":3,"type":"offer","sdp":"v=0"})"},
      {"candidate without optionals", JSON(c), R"({"candidate":"candidate:1"})"},
      {"candidate with set optionals", JSON(cf),
       R"({"candidate":"candidate:1","sdpMid":"","sdpMLineIndex":0})"},
      {"whisper", JSON(WhisperSet{0, {}, {}, false}), R"({"list":0})"},
      {"whisper, all", JSON(WhisperSet{7, {1, 2}, {3}, true}),
       R"({"list":7,"sessions":[1,2],"channels":[3],"subchannels":true})"},
      {"echo test", JSON(EchoTest{false}), R"({"enabled":false})"},
      {"screen source", JSON(ScreenSource{}),
       R"({"id":0,"sid":0,"kind":"","name":"","w":0,"h":0,"fps":0,"viewers":0,"started":0})"},
      {"screen publish", JSON(ScreenPublish{1, "window", "w", 800, 600, 15, 2500}),
       R"({"local":1,"kind":"window","name":"w","w":800,"h":600,"fps":15,"kbps":2500})"},
      {"screen published", JSON(ScreenPublished{1, 2}), R"({"local":1,"id":2})"},
      {"screen ref", JSON(ScreenRef{2, ""}), R"({"id":2})"},
      {"screen ref with reason", JSON(ScreenRef{2, "no_media"}), R"({"id":2,"reason":"no_media"})"},
      {"screen resize", JSON(ScreenResize{2, 1, 1, 1}), R"({"id":2,"w":1,"h":1,"fps":1})"},
      {"screen viewers: sids never omitted", JSON(ScreenViewers{2, {}}), R"({"id":2,"sids":[]})"},
      {"screen watch", JSON(ScreenWatch{{1, 2}}), R"({"ids":[1,2]})"},
  });
}

TEST(ProtoGolden, UserDetailsWritesZeroNumbers) {
  // The statistics are never left out, also when 0.
  std::string text = JSON(UserDetails{});
  // Searches for each member separately instead of comparing the whole text, so a failure names
  // the statistic that went missing.
  for (const char* key : {"rttMs", "jitterMs", "lossUpPct", "lossDownPct", "bytesUp", "bytesDown", "idleMs"}) {
    SCOPED_TRACE(key);
    std::string member = "\"";
    member += key;
    member += "\":0";
    EXPECT_NE(text.find(member), std::string::npos);
  }
  // The address is a text and follows the other rule: it is omitted when empty.
  EXPECT_EQ(text.find("\"ip\""), std::string::npos);
}

// ---- Encoding and decoding messages ----

TEST(ProtoMessages, EncodeFailureNamesTheType) {
  UserDetails d;
  // JSON has no form for NaN, which makes this a simple way to force the payload's marshalling to
  // fail.
  d.RTTMs = std::numeric_limits<double>::quiet_NaN();
  auto r = Encode("user.info", 1, d);
  ASSERT_FALSE(r.ok());
  // Encode puts "proto: marshal" and the message type in front of the json layer's own message, so
  // a log line shows which message could not be written.
  EXPECT_EQ(r.error().Message(), "proto: marshal user.info: json: unsupported value: NaN");
}

TEST(ProtoMessages, DecodeOfMissingPayloadLeavesTarget) {
  Envelope env;
  // An error converts to true when something failed, so ASSERT_FALSE around a read means that it
  // succeeded.
  ASSERT_FALSE(json::Unmarshal(R"({"t":"ok","id":3})", env));
  EXPECT_EQ(env.T, "ok");
  EXPECT_EQ(env.ID, 3u);
  EXPECT_TRUE(env.D.empty());
  ChatMessage m;
  m.Text = "kept";
  // With no payload, Decode reports success and does not touch the target. A caller that requires
  // a payload has to look at env.D.empty() itself, since the return value does not tell.
  EXPECT_FALSE(Decode(env, m));
  EXPECT_EQ(m.Text, "kept");
}

TEST(ProtoMessages, DecodeErrorNamesTypeAndPathButNoInput) {
  Envelope env;
  // The envelope reads without error although target.id is invalid, because the payload is kept as
  // text here and not matched against a record until Decode.
  ASSERT_FALSE(json::Unmarshal(
      R"({"t":"chat.msg","d":{"id":1,"text":"secret words","target":{"kind":"dm","id":-4}}})", env));
  ChatMessage m;
  base::Error err = Decode(env, m);
  ASSERT_TRUE(err);
  // The path starts at the payload, not at the envelope, hence target.id and not d.target.id. The
  // offending number is quoted, but the message text next to it must not show up.
  EXPECT_EQ(err.Message(),
            "proto: decode chat.msg: json: cannot decode number -4 into field target.id of type uint64");
  // The prefix added by Decode wraps the cause instead of flattening it, so callers can still find
  // the json::DecodeError by type.
  EXPECT_NE(base::As<json::DecodeError>(err), nullptr);
}

TEST(ProtoMessages, EnvelopeKeepsPayloadTextVerbatim) {
  const std::string payload = R"({ "b" : [1, 2.50, "x\u0041"], "a":null })";
  Envelope env;
  ASSERT_FALSE(json::Unmarshal(R"({"d":)" + payload + R"(,"t":"x"})", env));
  EXPECT_EQ(env.D.text, payload);
  // And the tree route gives the same members, written compactly.
  json::Json tree;
  ASSERT_FALSE(json::Parse(R"({"t":"x","d":)" + payload + "}", tree));
  Envelope env2;
  ASSERT_FALSE(json::Decode(tree, env2));
  EXPECT_EQ(env2.D.text, R"({"b":[1,2.5,"xA"],"a":null})");
}

TEST(ProtoMessages, EnvelopeRoundTrip) {
  ChatMessage m;
  m.ID = 4;
  // The quotes need escaping in the payload, so the trip shows that they are escaped once on
  // writing and unescaped once on reading.
  m.Text = "hello \"you\"";
  m.Target = {"channel", 3, ""};
  auto text = Encode("chat.msg", 0, m);
  ASSERT_TRUE(text.ok());
  Envelope env;
  ASSERT_FALSE(json::Unmarshal(*text, env));
  EXPECT_EQ(env.T, "chat.msg");
  // The id was omitted on writing because it is 0, and a missing id reads as 0 again.
  EXPECT_EQ(env.ID, 0u);
  ChatMessage back;
  ASSERT_FALSE(Decode(env, back));
  EXPECT_EQ(JSON(back), JSON(m));
}

TEST(ProtoMessages, ErrorReplyDecodes) {
  Envelope env;
  ASSERT_FALSE(json::Unmarshal(R"({"t":"err","id":9,"d":{"code":"rate_limited","retryAfterMs":250}})", env));
  Error e;
  ASSERT_FALSE(Decode(env, e));
  EXPECT_EQ(e.Code, "rate_limited");
  EXPECT_EQ(e.RetryAfterMs, 250);
  // The reply has no "msg", and Message() then gives the code alone.
  EXPECT_EQ(e.Message(), "rate_limited");
}

// The payload of this reply is a JSON string and not an object, so Decode must also work on a
// target that is a plain string type.
TEST(ProtoMessages, TokenUseReplyIsABareRole) {
  Envelope env;
  ASSERT_FALSE(json::Unmarshal(R"({"t":"ok","id":2,"d":"mod"})", env));
  Role role;
  ASSERT_FALSE(Decode(env, role));
  EXPECT_EQ(role, "mod");
  // An object is not a role.
  ASSERT_FALSE(json::Unmarshal(R"({"t":"ok","id":2,"d":{"role":"mod"}})", env));
  // The failure is at the top of the payload, so the message speaks of a "value" and has no field
  // path. The type named is that of the reply, "ok", not that of the request it answers.
  EXPECT_EQ(Decode(env, role).Message(),
            "proto: decode ok: json: cannot decode object into value of type string");
}

// ---- Lenient reading ----

TEST(ProtoLenient, EnvelopeReading) {
  // One envelope text with either the members it must give or the exact error. The want_t, want_id
  // and want_d of a failing case are not looked at.
  struct Case {
    const char* name;
    std::string in;
    const char* want_t;
    std::uint32_t want_id;
    // Compared with the raw payload text, so a missing payload ("") and an explicit null ("null")
    // are different outcomes.
    const char* want_d;
    const char* want_err;  // empty: success
  };
  // The payload's syntax is checked while the envelope is read, although its content is not
  // decoded. Syntax offsets count bytes from 0 over the whole envelope: in
  // {"t":"ok","id":1,"d":{"a":1,}} the payload opens at 21, the trailing comma is at 27, and the
  // brace that cannot follow it gives offset 28. Text that merely ends too early has its own
  // message without an offset. An id of 4294967296 is one past the uint32 range.
  const Case cases[] = {
      {"plain", R"({"t":"ok","id":1,"d":{}})", "ok", 1, "{}", ""},
      {"keys in any letter case", R"({"T":"ok","Id":2,"D":[1]})", "ok", 2, "[1]", ""},
      // A key given twice reads from its last occurrence, as the server
      // reads it; a later null leaves what an earlier one gave.
      {"last of folded and exact", R"({"ID":1,"id":2})", "", 2, "", ""},
      {"last of exact and folded", R"({"id":2,"ID":1})", "", 1, "", ""},
      {"type and payload given twice", R"({"t":"a","d":1,"T":"b","d":[2]})", "b", 0, "[2]", ""},
      {"later null type", R"({"t":"a","t":null})", "a", 0, "", ""},
      {"later null payload", R"({"d":{},"d":null})", "", 0, "null", ""},
      {"unknown keys ignored", R"({"x":{"y":[{}]},"t":"a","v":null})", "a", 0, "", ""},
      {"null id and type leave them", R"({"t":null,"id":null})", "", 0, "", ""},
      {"null payload is kept as text", R"({"t":"a","d":null})", "a", 0, "null", ""},
      {"escaped key", R"({"\u0074":"esc"})", "esc", 0, "", ""},
      {"invalid UTF-8 in the type", "{\"t\":\"a\xFF\"}", "a\xEF\xBF\xBD", 0, "", ""},
      {"fraction in id", R"({"t":"ok","id":1.5})", "", 0, "",
       "json: cannot decode number 1.5 into field id of type uint32"},
      {"negative id", R"({"id":-1})", "", 0, "",
       "json: cannot decode number -1 into field id of type uint32"},
      {"id out of range", R"({"id":4294967296})", "", 0, "",
       "json: cannot decode number 4294967296 into field id of type uint32"},
      {"type of the wrong kind", R"({"t":["secret"]})", "", 0, "",
       "json: cannot decode array into field t of type string"},
      {"not an object", R"(["secret"])", "", 0, "",
       "json: cannot decode array into value of type object"},
      {"payload may hold any JSON", R"({"t":"ok","d":[-0,1.5e-3,1E+2,true,false,null,"\u00e9\/\"",{}]})",
       "ok", 0, R"([-0,1.5e-3,1E+2,true,false,null,"\u00e9\/\"",{}])", ""},
      {"invalid UTF-8 inside the payload is left for its decoding", "{\"t\":\"ok\",\"d\":\"a\xFF\"}", "ok", 0,
       "\"a\xFF\"", ""},
      {"payload with a trailing comma", R"({"t":"ok","id":1,"d":{"a":1,}})", "", 0, "",
       "json: syntax error at offset 28"},
      {"payload of a bare word", R"({"t":"ok","id":1,"d":secret})", "", 0, "",
       "json: syntax error at offset 21"},
      {"payload with an unknown escape", R"({"t":"ok","d":"\q"})", "", 0, "",
       "json: syntax error at offset 16"},
      // The offset is the first byte that cannot continue the text.
      {"payload with a cut literal", R"({"t":"ok","d":tru})", "", 0, "", "json: syntax error at offset 17"},
      {"payload number with a leading zero", R"({"t":"ok","d":[01]})", "", 0, "",
       "json: syntax error at offset 16"},
      {"ignored member that is not JSON", R"({"t":"ok","x":[1,,2]})", "", 0, "",
       "json: syntax error at offset 17"},
      {"broken", R"({"t":"secret)", "", 0, "", "json: unexpected end of input"},
      {"empty", "", "", 0, "", "json: unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new envelope for each case, since members missing from the text keep their previous value
    // and would leak from one case into the next.
    Envelope env;
    base::Error err = json::Unmarshal(c.in, env);
    // Tests the first character because want_err is a plain pointer; comparing it with "" would
    // compare addresses. The ASSERT lines in this loop leave the whole test, so cases after such a
    // failure do not run.
    if (*c.want_err != '\0') {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.want_err);
      // Several failing inputs contain the word "secret" as a marker. Error messages may end up in
      // logs, so they must not repeat text from the input.
      EXPECT_EQ(err.Message().find("secret"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(env.T, c.want_t);
    EXPECT_EQ(env.ID, c.want_id);
    EXPECT_EQ(env.D.text, c.want_d);
  }
}

TEST(ProtoLenient, UserReading) {
  struct Case {
    const char* name;
    std::string in;
    // Writing the user back checks all its always-written members at once, including those the
    // input did not mention, and shows that "SID" or "ROLE" returns in its proper spelling.
    const char* want;      // the user written back, when no error
    const char* want_err;  // empty: success
  };
  // Integer members accept integer notation only: 2.0 is refused for sid although its value is
  // whole, and the message quotes it as written. A sid of 4294967296 is one past uint32, while ch
  // is a uint64 and takes 18446744073709551615 without loss. Strings are not converted to bools.
  const Case cases[] = {
      {"sid in any letter case", R"({"SID":4,"Nick":"a","ROLE":"user"})",
       R"({"sid":4,"uid":"","nick":"a","ch":0,"role":"user","muted":false,"deaf":false,)"
       R"("serverMuted":false,"away":false,"connectedAt":0})",
       ""},
      {"keys given twice read from the last", R"({"nick":"a","sid":1,"Nick":"b","sid":2})",
       R"({"sid":2,"uid":"","nick":"b","ch":0,"role":"","muted":false,"deaf":false,)"
       R"("serverMuted":false,"away":false,"connectedAt":0})",
       ""},
      {"unknown keys ignored", R"({"sid":1,"color":"red","extra":{"x":[1,2]},"awayMsg":"z"})",
       R"({"sid":1,"uid":"","nick":"","ch":0,"role":"","muted":false,"deaf":false,)"
       R"("serverMuted":false,"away":false,"awayMsg":"z","connectedAt":0})",
       ""},
      {"nulls leave members at zero", R"({"sid":null,"nick":null,"muted":null})",
       R"({"sid":0,"uid":"","nick":"","ch":0,"role":"","muted":false,"deaf":false,)"
       R"("serverMuted":false,"away":false,"connectedAt":0})",
       ""},
      {"largest channel id", R"({"ch":18446744073709551615})",
       R"({"sid":0,"uid":"","nick":"","ch":18446744073709551615,"role":"","muted":false,)"
       R"("deaf":false,"serverMuted":false,"away":false,"connectedAt":0})",
       ""},
      {"session out of range", R"({"sid":4294967296})", "",
       "json: cannot decode number 4294967296 into field sid of type uint32"},
      {"fractional session", R"({"sid":1.5})", "",
       "json: cannot decode number 1.5 into field sid of type uint32"},
      {"whole float session", R"({"sid":2.0})", "",
       "json: cannot decode number 2.0 into field sid of type uint32"},
      {"negative channel", R"({"ch":-1})", "",
       "json: cannot decode number -1 into field ch of type uint64"},
      {"bool as string", R"({"muted":"true"})", "",
       "json: cannot decode string into field muted of type bool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    User u;
    base::Error err = json::Unmarshal(c.in, u);
    if (*c.want_err != '\0') {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.want_err);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(JSON(u), c.want);
  }
}

TEST(ProtoLenient, NestedPathsInWelcome) {
  struct Case {
    const char* name;
    // Payload text alone, without an envelope around it.
    const char* d;
    const char* want_err;
  };
  // Paths join members with dots and give list positions from 0, so users[3].sid is the fourth
  // user. In the urls case the null at index 0 passes and the 5 at index 1 fails. A number is
  // quoted when the target is an integer that cannot hold it, such as 2147483648 for int32, but
  // not when the target is a string or bool, which keeps the credential 12345 out of the message.
  const Case cases[] = {
      {"user in the list", R"({"users":[{"sid":1},{"sid":2},{"sid":3},{"sid":-3}]})",
       "json: cannot decode number -3 into field users[3].sid of type uint32"},
      {"channel codec", R"({"channels":[{"id":1,"codec":{"bitrate":1.5}}]})",
       "json: cannot decode number 1.5 into field channels[0].codec.bitrate of type int64"},
      {"sort past int32", R"({"channels":[{"sort":2147483648}]})",
       "json: cannot decode number 2147483648 into field channels[0].sort of type int32"},
      {"screen limits", R"({"limits":{"screen":{"maxKbps":"fast"}}})",
       "json: cannot decode string into field limits.screen.maxKbps of type int64"},
      {"perms", R"({"perms":{"kick":1}})", "json: cannot decode number into field perms.kick of type bool"},
      {"ice credential", R"({"iceServers":[{"urls":["a"],"credential":12345}]})",
       "json: cannot decode number into field iceServers[0].credential of type string"},
      {"urls element", R"({"iceServers":[{"urls":[null, 5]}]})",
       "json: cannot decode number into field iceServers[0].urls[1] of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand, skipping the envelope reader, so any error comes from decoding the payload.
    Envelope env{"ok", 1, json::RawJSON{c.d}};
    Welcome w;
    base::Error err = Decode(env, w);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), std::string("proto: decode ok: ") + c.want_err);
    EXPECT_EQ(err.Message().find("12345"), std::string::npos);
  }
}

TEST(ProtoLenient, InvalidUTF8InAStringKeepsTheMessage) {
  // A chat message whose text holds broken UTF-8 and a lone surrogate
  // escape: the text reads with U+FFFD, every other member is kept.
  std::string msg =
      "{\"t\":\"chat.msg\",\"d\":{\"id\":77,\"target\":{\"kind\":\"channel\",\"id\":5},"
      "\"fromUid\":\"u\",\"fromNick\":\"n\xC3\",\"text\":\"a\xFF\xFE" "b\\udc00c\",\"ts\":9,"
      "\"mentions\":[\"x\"]}}";
  Envelope env;
  // Invalid bytes inside the payload do not fail the envelope; they stay in its raw text and are
  // replaced when Decode reads the strings.
  ASSERT_FALSE(json::Unmarshal(msg, env));
  ChatMessage m;
  base::Error err = Decode(env, m);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(m.ID, 77u);
  EXPECT_EQ(m.Target.Key(), "channel:5");
  EXPECT_EQ(m.FromNick, "n\xEF\xBF\xBD");
  // Each bad unit gives one U+FFFD (EF BF BD): one for FF, one for FE and one for the lone
  // surrogate escape. The literal is split before "b" because b and c are hex digits and would
  // otherwise be taken into the preceding \x escape.
  EXPECT_EQ(m.Text, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
  EXPECT_EQ(m.TS, 9);
  EXPECT_EQ(m.Mentions, std::vector<std::string>{"x"});
}

TEST(ProtoLenient, ServerLimitsWithoutScreen) {
  Welcome w;
  ASSERT_FALSE(json::Unmarshal(R"({"features":["screen1"],"limits":{"maxChatLen":500}})", w));
  // A limits object without "screen" leaves the optional unset, separately from the feature list,
  // which can name the screen feature all the same.
  EXPECT_FALSE(w.Limits.Screen.has_value());
  EXPECT_TRUE(HasFeature(w.Features, kFeatureScreen));
  // Reads into the same w. An empty object is enough to set the optional, and its members then
  // stay at 0.
  ASSERT_FALSE(json::Unmarshal(R"({"limits":{"screen":{}}})", w));
  ASSERT_TRUE(w.Limits.Screen.has_value());
  EXPECT_EQ(w.Limits.Screen->MaxSources, 0);
}

TEST(ProtoLenient, ListsMayBeNull) {
  Welcome w;
  // Null for a list is accepted as if the member were missing, so the lists of a new Welcome stay
  // empty and no error is reported.
  ASSERT_FALSE(json::Unmarshal(R"({"session":1,"channels":null,"users":null,"screens":null})", w));
  EXPECT_TRUE(w.Channels.empty());
  EXPECT_TRUE(w.Users.empty());
}

TEST(ProtoLenient, EditRecordsTellAbsentFromEmpty) {
  ChannelEdit e;
  // Gives one optional an empty text and leaves others out. Topic must end up set to "", Name must
  // stay unset; merging the two would turn "clear the topic" into "leave it alone".
  ASSERT_FALSE(json::Unmarshal(R"({"id":3,"topic":"","sort":-1,"codec":{"music":true}})", e));
  EXPECT_EQ(e.ID, 3u);
  EXPECT_FALSE(e.Name.has_value());
  ASSERT_TRUE(e.Topic.has_value());
  EXPECT_EQ(*e.Topic, "");
  // Comparing an optional with a value is true only if it is set, so this covers presence and
  // value together.
  EXPECT_EQ(e.Sort, -1);
  ASSERT_TRUE(e.Codec.has_value());
  EXPECT_TRUE(e.Codec->Music);
  ICECandidate c;
  // 65535 is the largest uint16 and must be accepted; 65536 below is one too many and must be
  // refused instead of wrapping to 0.
  ASSERT_FALSE(json::Unmarshal(R"({"candidate":"c","sdpMLineIndex":65535})", c));
  EXPECT_EQ(c.SDPMLineIndex, 65535);
  EXPECT_FALSE(c.SDPMid.has_value());
  EXPECT_EQ(json::Unmarshal(R"({"sdpMLineIndex":65536})", c).Message(),
            "json: cannot decode number 65536 into field sdpMLineIndex of type uint16");
  WhisperSet ws;
  // The list number is a uint8, so 255 is its largest value and 256 must not wrap to 0.
  EXPECT_EQ(json::Unmarshal(R"({"list":256})", ws).Message(),
            "json: cannot decode number 256 into field list of type uint8");
}

TEST(ProtoLenient, UserDetailsReadsFlat) {
  UserDetails d;
  // Members of the User base and of UserDetails come from the same flat object, mirroring how they
  // are written. The integer 3 is accepted for the floating-point rttMs.
  ASSERT_FALSE(json::Unmarshal(R"({"sid":2,"nick":"a","rttMs":3,"ip":"::1","bytesDown":5})", d));
  EXPECT_EQ(d.Session, 2u);
  EXPECT_EQ(d.Nick, "a");
  EXPECT_EQ(d.RTTMs, 3.0);
  EXPECT_EQ(d.IP, "::1");
  EXPECT_EQ(d.BytesDown, 5u);
}

// Every record survives a round trip unchanged.
template <class T>
void RoundTrip(const char* name, const T& v) {
  SCOPED_TRACE(name);
  std::string text = JSON(v);
  // Requires a default constructor of T, and the defaults matter: members omitted from the text
  // keep them.
  T back;
  base::Error err = json::Unmarshal(text, back);
  // ASSERT returns from this helper only, so the later RoundTrip calls in the test still run. It
  // also needs the function to return void.
  ASSERT_FALSE(err) << err.Message();
  // Compares the written forms, so the records need no equality operator.
  EXPECT_EQ(JSON(back), text);
}

TEST(ProtoMessages, RoundTrips) {
  // Filled with mostly distinct values, so a member that is read into the wrong place changes the
  // text written back.
  Welcome w;
  w.Session = 1;
  w.UID = "u";
  w.Role = "admin";
  w.Server = {"N", "W", "S", 5, 1, 2, 3};
  Channel ch;
  ch.ID = 1;
  ch.Name = "c";
  ch.Codec = {48000, false};
  ch.Owner = "o";
  Channel ch2 = ch;  // a Welcome keeps one channel per id
  ch2.ID = 2;
  w.Channels = {ch, ch2};
  User u;
  u.Session = 9;
  u.Nick = "n";
  u.Status = "s";
  w.Users = {u};
  w.Perms = PermissionsFor("mod", true);
  w.ICEServers = {{{"stun:x"}, "a", "b"}};
  w.Limits = {1, 2, 3, ScreenLimits{4, 5}};
  w.ChatSeq = 6;
  w.DMs = {{"a", "b", 1, 2, 3, "p"}};
  w.Features = {"screen1"};
  w.Screens = {{1, 2, "window", "n", 3, 4, 5, 6, 7}};
  RoundTrip("welcome", w);
  ChatMessage m;
  m.ID = 1;
  m.Target = {"dm", 0, "x"};
  m.Attachments = {{"i", "n", 1, "m", 2, 3}};
  m.Reactions = {{"a", {"b"}}};
  m.Mentions = {"z"};
  m.Nonce = "q";
  RoundTrip("chat message", m);
  UserDetails d;
  d.Session = 3;
  d.RTTMs = 1.25;
  // Reading must keep all 64 bits as well; a detour through double would round the value to 2^64.
  d.BytesUp = 18446744073709551615u;
  RoundTrip("user details", d);
  ChannelEdit e;
  e.ID = 1;
  e.Codec = Codec{1, true};
  // A set false has to survive as "default":false. If reading treated it as absent, the second
  // text would lack the member.
  e.Default = false;
  RoundTrip("channel edit", e);
  ServerEdit se;
  se.Name = "";
  se.DefaultChannel = 4;
  RoundTrip("server edit", se);
  SelfUpdate su;
  su.Away = true;
  su.AvatarID = "";
  RoundTrip("self update", su);
  RoundTrip("ice candidate", ICECandidate{"c", std::string("0"), std::uint16_t{1}});
  RoundTrip("ban req", BanReq{1, "u", true, 60, "r"});
  // The outer braces build the BanList and the next pair its list, here with a single Ban.
  RoundTrip("ban list", BanList{{Ban{1, "u", "ip", "n", "r", "b", 2, 3}}});
  RoundTrip("history", ChatHistory{{"server", 0, ""}, {m}, true});
  RoundTrip("whisper", WhisperSet{3, {1}, {2}, true});
  RoundTrip("error", Error("a", "b", 3));
  // Filled by position through all members, from version to features, so a change in the
  // declaration order of Hello shows up here as a compile error or as values in other members.
  RoundTrip("hello", Hello{1, "c", "p", "n", "k", "s", "f", "pw", 2, "cp", true, true, 3, {"x"}});
  RoundTrip("kicked", Kicked{"ban", "b", "m", 5});
  RoundTrip("screen publish", ScreenPublish{1, "monitor", "n", 2, 3, 4, 5});
  RoundTrip("screen viewers", ScreenViewers{1, {2, 3}});
}

}  // namespace
}  // namespace voxharbor::proto
