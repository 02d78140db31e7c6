// PipeWireServer: a PipeWire daemon with its session manager (wireplumber)
// in a runtime folder of their own, and one video source node fed by
// GStreamer's test picture, for tests of screen capture from PipeWire.
//
//   auto pw = testing::PipeWireServer::Start(busAddress, 640, 360, 30);
//   ... hand (*pw)->Socket() out as the portal's remote; capture
//   (*pw)->Node() or (*pw)->Serial() ...
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "tests/fixtures/process.h"

namespace voxharbor::screen::testing {

class PipeWireServer {
 public:
  // Start runs pipewire and wireplumber on the session bus at busAddress
  // (wireplumber needs one) and a live w×h BGRx test picture (what screen
  // casts deliver) at fps as a
  // "Video/Source" node; it returns once the node and the session manager
  // are both there.
  static base::Result<std::unique_ptr<PipeWireServer>> Start(const std::string& busAddress, int w,
                                                             int h, int fps);
  ~PipeWireServer();

  // Socket: the daemon's socket, what the portal's OpenPipeWireRemote
  // hands out a connection to.
  std::string Socket() const { return dir_ + "/pipewire-0"; }
  uint32_t Node() const { return node_; }
  uint64_t Serial() const { return serial_; }
  // StopSource ends the video source (its node goes away).
  void StopSource();
  // RestartSource replaces the video source with a new node (new id and
  // serial). pipewiresink does not survive a second consumer: when one
  // connects after another left, it fails its buffer pool and ends.
  base::Error RestartSource();
  // KeepLogs leaves the folder with the daemons' logs behind.
  void KeepLogs() { keep_ = true; }
  const std::string& Dir() const { return dir_; }

 private:
  PipeWireServer() = default;
  base::Error startSource();
  base::Error waitReady(const std::string& nodeName);

  std::string dir_;
  fixtures::Env env_;  // the daemons' environment
  std::string caps_;   // the source's picture
  pid_t daemon_ = -1, manager_ = -1, source_ = -1;
  uint32_t node_ = 0;
  uint64_t gone_ = 0;  // the serial of a source stopped for a restart
  uint64_t serial_ = 0;
  bool keep_ = false;
};

}  // namespace voxharbor::screen::testing
