// PageServer: the hub's WebSocket server on 127.0.0.1 (Boost.Beast).
//
//   PageServer srv(opts, relay);
//   auto port = srv.Listen();   // 127.0.0.1:0, synchronously
//   srv.Start();                // serves on a task of its own
//   ...
//   srv.Close();                // stops listening, closes every page, waits
//
// Every request is checked in this order: the path "/v/" + token (compared
// in constant time; else 404 "404 page not found"), a "Host" of 127.0.0.1
// with a port and an "Origin" from the list (else 403 "forbidden"), and a
// free place (else 503 "busy"); then it is upgraded to a WebSocket. Request
// headers must arrive within 1 s, a page's messages are at most 64 KiB and
// every write must finish within 5 s, or the socket is closed. Of the
// connections not upgraded yet at most 32 are held: one more closes the
// oldest.
//
// Thread: one task runs every socket of the server (Asio, one thread); per
// page a writer and a reader coroutine on it. Listen, Start and Close are
// called by the hub under its own serialisation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/task_group.h"
#include "client/video/ipc_relay.h"

namespace voxharbor::video {

// CheckPage: the HTTP status a page's request gets before the place check:
// 404 for a wrong path or token, 403 for a wrong host or origin, 0 when
// admitted so far. origin is null when the header is absent.
int CheckPage(std::string_view target, std::string_view token, std::string_view host,
              const std::string* origin, const std::vector<std::string>& origins);

class PageServer {
 public:
  struct Options {
    std::string token;
    std::vector<std::string> origins;
    size_t maxConns = 0;
    size_t queue = 0;
    int64_t queueBytes = 0;
    base::Logger log;
  };

  PageServer(Options opts, Relay& relay);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Listen: binds and listens on 127.0.0.1 at a port the system picks.
  base::Result<uint16_t> Listen();
  // Start: serves on a new task; false when no task could start.
  bool Start();
  // Close: stops listening, closes every socket and waits for the task.
  void Close();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  base::TaskGroup tasks_;
  bool started_ = false;
};

}  // namespace voxharbor::video
