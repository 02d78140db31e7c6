// A server's records applied to the client's view: the first line is a
// Welcome's payload, which fills the view; every following line is one
// event (an envelope) applied to it as the client applies the events of its
// link. After the Welcome and after each event the view keeps its promises:
// users and channels within their limits, every stored record as the
// cleaning leaves it, each user under its own session id, the description
// budget kept and counted right. (A user may stand in a channel the view
// does not hold: a removed channel does not move its users.)
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "client/core/effects.h"
#include "client/core/store.h"
#include "client/core/view.h"
#include "client/core/view_events.h"
#include "fuzz/fuzz_target.h"
#include "proto/messages.h"

namespace core = voxharbor::core;
namespace proto = voxharbor::proto;
namespace json = voxharbor::base::json;

namespace {

void checkView(const core::View& v) {
  FUZZ_CHECK(v.users.size() <= core::kMaxViewUsers);
  FUZZ_CHECK(v.channels.size() <= core::kMaxViewChannels);
  std::int64_t desc = 0;
  for (const auto& [id, c] : v.channels) {
    FUZZ_CHECK(c.ID == id);
    FUZZ_CHECK(core::ValidChannel(c));
    FUZZ_CHECK(json::Marshal(core::SanitizeChannel(c)).value_or("a") == json::Marshal(c).value_or("b"));
    desc += static_cast<std::int64_t>(c.Description.size());
  }
  FUZZ_CHECK(desc == v.descSize);
  FUZZ_CHECK(v.descSize <= core::kMaxDescBytes);
  for (const auto& [sid, u] : v.users) {
    FUZZ_CHECK(u.Session == sid && sid != 0);
    FUZZ_CHECK(json::Marshal(core::SanitizeUser(u)).value_or("a") == json::Marshal(u).value_or("b"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nl = std::min(in.find('\n'), in.size());
  proto::Welcome w;
  if (json::Unmarshal(in.substr(0, nl), w) || w.Session == 0) return 0;
  in.remove_prefix(std::min(nl + 1, in.size()));
  core::View view;
  view.Fill(w);
  checkView(view);

  std::set<std::uint32_t> speakers;
  std::vector<core::SavedDM> dms;
  core::EventContext ctx{.speakers = &speakers, .dms = &dms, .localNick = "Ann", .wantNick = "Ann"};
  std::size_t applied = 0;
  while (!in.empty()) {
    nl = std::min(in.find('\n'), in.size());
    std::string_view line = in.substr(0, nl);
    in.remove_prefix(std::min(nl + 1, in.size()));
    proto::Envelope env;
    if (json::Unmarshal(line, env)) continue;
    core::Effects fx;
    core::EventOutcome out = core::ApplyEvent(view, ctx, env, fx);
    if (out.route == core::EventRoute::kHandled) ++applied;
    checkView(view);
    if (out.kicked) break;  // the session ends here
  }
  if (applied > 0) FUZZ_DECODED();
  return 0;
}
