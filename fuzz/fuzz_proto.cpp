// Every signaling message: the envelope read from the text after the first
// byte, then its payload decoded as the message type the first byte picks.
// A payload that decodes re-encodes and decodes to the same value.
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "fuzz/fuzz_target.h"
#include "proto/messages.h"

namespace proto = voxharbor::proto;
namespace json = voxharbor::base::json;
namespace base = voxharbor::base;

namespace {

// Understood: every key of the payload object is written again, so the
// record read it (unknown keys are skipped quietly: a payload read as the
// wrong record would lose them).
bool Understood(std::string_view payload, const std::string& written) {
  json::Json in, out;
  if (json::Parse(payload, in) || json::Parse(written, out)) return false;
  if (!in.is_object()) return true;
  if (!out.is_object()) return false;
  std::set<std::string> keys;
  for (const auto& [k, v] : out.items()) keys.insert(base::ToLowerASCII(k));
  for (const auto& [k, v] : in.items()) {
    if (!keys.contains(base::ToLowerASCII(k))) return false;
  }
  return true;
}

template <class T>
void RoundTrip(const proto::Envelope& env) {
  T first{};
  if (proto::Decode(env, first)) return;
  auto text = json::Marshal(first);
  FUZZ_CHECK(text.ok());
  if (Understood(env.D.text, *text)) FUZZ_DECODED();
  T second{};
  FUZZ_CHECK(!json::Unmarshal(*text, second));
  auto again = json::Marshal(second);
  FUZZ_CHECK(again.ok() && *again == *text);
}

using Decoder = void (*)(const proto::Envelope&);

constexpr Decoder kDecoders[] = {
    RoundTrip<proto::Error>, RoundTrip<proto::Hello>, RoundTrip<proto::ServerHello>,
    RoundTrip<proto::ServerInfo>, RoundTrip<proto::ServerLimits>, RoundTrip<proto::DMSummary>,
    RoundTrip<proto::ICEServer>, RoundTrip<proto::Ping>, RoundTrip<proto::User>,
    RoundTrip<proto::UserDetails>, RoundTrip<proto::UserLeave>, RoundTrip<proto::UserMove>,
    RoundTrip<proto::Channel>, RoundTrip<proto::ChannelSpec>, RoundTrip<proto::ChannelEdit>,
    RoundTrip<proto::JoinChannel>, RoundTrip<proto::SelfUpdate>, RoundTrip<proto::SessionRef>,
    RoundTrip<proto::IDRef>, RoundTrip<proto::ChatMessage>, RoundTrip<proto::ChatSend>,
    RoundTrip<proto::ChatEdit>, RoundTrip<proto::ChatReact>, RoundTrip<proto::ChatHistoryReq>,
    RoundTrip<proto::ChatHistory>, RoundTrip<proto::ChatTyping>, RoundTrip<proto::MsgRef>,
    RoundTrip<proto::FileToken>, RoundTrip<proto::KickReq>, RoundTrip<proto::BanReq>,
    RoundTrip<proto::Ban>, RoundTrip<proto::BanList>, RoundTrip<proto::MoveUserReq>,
    RoundTrip<proto::ServerMuteReq>, RoundTrip<proto::SetRoleReq>, RoundTrip<proto::ServerEdit>,
    RoundTrip<proto::TokenCreate>, RoundTrip<proto::Token>, RoundTrip<proto::TokenUse>,
    RoundTrip<proto::PokeReq>, RoundTrip<proto::Poke>, RoundTrip<proto::Notice>,
    RoundTrip<proto::Kicked>, RoundTrip<proto::SDP>, RoundTrip<proto::VideoSDP>,
    RoundTrip<proto::ICECandidate>, RoundTrip<proto::WhisperSet>, RoundTrip<proto::EchoTest>,
    RoundTrip<proto::ScreenSource>, RoundTrip<proto::ScreenPublish>,
    RoundTrip<proto::ScreenPublished>, RoundTrip<proto::ScreenRef>, RoundTrip<proto::ScreenResize>,
    RoundTrip<proto::ScreenViewers>, RoundTrip<proto::ScreenWatch>, RoundTrip<proto::Welcome>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  proto::Envelope env;
  if (json::Unmarshal(text, env)) return 0;
  kDecoders[data[0] % std::size(kDecoders)](env);
  (void)proto::ParseScreenTrackID(env.T);
  return 0;
}
