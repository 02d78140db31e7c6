// What a page sends the video socket. The first line is a request: target,
// Host and Origin separated by tabs (no third tab: no Origin), checked as
// the server checks it before the upgrade; every following line is one of
// the page's text messages, handled as the server hands them to the relay
// ("sub" with its first 64 ids, "keyreq"), after which each of four running
// shares delivers a frame. Admitted is exactly "/v/" and the token as path,
// a Host of 127.0.0.1 with a port, and a listed Origin; a page gets frames
// of the shares it subscribed to only, a keyframe request reaches only a
// share the page watches, and a subscription never holds more than 64.
#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/video/ipc_relay.h"
#include "client/video/ipc_server.h"
#include "client/video/ipc_wire.h"
#include "client/video/limits.h"
#include "fuzz/fuzz_target.h"

namespace video = voxharbor::video;

namespace {

constexpr std::string_view kToken = "tok-0123456789abcdef";

std::vector<std::string_view> split(std::string_view in, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = in.find(sep);
    out.push_back(in.substr(0, at));
    if (at == std::string_view::npos) return out;
    in.remove_prefix(at + 1);
  }
}

bool port(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  unsigned v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v >= 1 && v <= 65535;
}

void checkRequest(std::string_view line) {
  static const std::vector<std::string> kOrigins{"voxharbor://app", "http://127.0.0.1:5173"};
  auto f = split(line, '\t');
  std::string_view target = f[0], host = f.size() > 1 ? f[1] : "";
  std::string origin = f.size() > 2 ? std::string(f[2]) : "";
  const int status = video::CheckPage(target, kToken, host, f.size() > 2 ? &origin : nullptr, kOrigins);
  FUZZ_CHECK(status == 0 || status == 403 || status == 404);
  const std::string_view path = target.substr(0, target.find('?'));
  FUZZ_CHECK((status == 404) == (path != "/v/" + std::string(kToken)));
  if (status != 0) return;
  FUZZ_CHECK(f.size() > 2 && std::find(kOrigins.begin(), kOrigins.end(), origin) != kOrigins.end());
  // "127.0.0.1:port" or "[127.0.0.1]:port"
  std::string_view rest = host;
  if (rest.starts_with("[127.0.0.1]:")) {
    rest.remove_prefix(12);
  } else {
    FUZZ_CHECK(rest.starts_with("127.0.0.1:"));
    rest.remove_prefix(10);
  }
  FUZZ_CHECK(port(rest));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto lines = split(in, '\n');
  checkRequest(lines.front());

  video::Relay relay;
  FUZZ_CHECK(relay.Reserve(4));
  auto page = std::make_shared<video::RelayPage>(1024, 64 << 20, [] {});
  FUZZ_CHECK(relay.AddPage(page));
  std::vector<std::shared_ptr<video::Receiver>> shares;
  for (std::uint32_t id : {1u, 2u, 7u, 4000000000u}) shares.push_back(relay.Register(id));
  std::set<std::uint32_t> subs;
  bool handled = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto m = video::ParseClientMsg(lines[i]);
    if (!m.ok()) continue;
    for (auto& s : shares) (void)s->keyReq.Take();
    if (m->type == "sub") {
      std::span<const std::uint32_t> ids(m->ids);
      ids = ids.first(std::min(ids.size(), ::kHubMaxSubscribe));
      relay.Subscribe(*page, ids);
      std::set<std::uint32_t> next;
      for (std::uint32_t id : ids) {
        if (id != 0) next.insert(id);
      }
      FUZZ_CHECK(next.size() <= ::kHubMaxSubscribe);
      // A share newly watched is asked for a keyframe.
      for (auto& s : shares) FUZZ_CHECK(s->keyReq.Pending() == (next.count(s->id) && !subs.count(s->id)));
      subs = std::move(next);
      handled = true;
    } else if (m->type == "keyreq") {
      relay.KeyRequest(*page, m->id);
      for (auto& s : shares) FUZZ_CHECK(s->keyReq.Pending() == (s->id == m->id && subs.count(m->id)));
      handled = true;
    }
    // One keyframe from every share: the page gets those it watches.
    for (auto& s : shares) {
      video::Frame f;
      f.Data = {0, 0, 0, 1, 0x65, 0x88};
      f.Key = true;
      relay.Deliver(*s, f, 1);
    }
    std::set<std::uint32_t> got;
    while (auto out = page->queue.Take()) {
      FUZZ_CHECK(subs.count(out->id));
      if (out->frame) got.insert(out->id);
    }
    for (auto& s : shares) FUZZ_CHECK(got.count(s->id) == subs.count(s->id));
  }
  if (handled) FUZZ_DECODED();
  relay.RemovePage(page);
  return 0;
}
