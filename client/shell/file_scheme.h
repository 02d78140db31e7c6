// FileScheme: hands the web view's "/srvfile/" requests to the core's file
// handler and streams its answer back to WebKit.
//
//   auto* files = new FileScheme(core->FileHandler(), log);  // lives until exit
//   assets->SetFileHandler(files->Handler());
//
// Each request runs on a task of its own (never the main thread, which
// only starts it and hands WebKit the answer); the body travels through a
// local socket pair, so a file the core streams is never held whole. When
// the page drops the request, the next write fails and the handler stops.
#pragma once

#include <functional>

#include "base/log.h"
#include "base/task_group.h"
#include "client/core/files/file_serve.h"
#include "client/shell/asset_server.h"

namespace voxharbor::shell {

class FileScheme {
 public:
  using Serve = std::function<void(core::FileResponseWriter&, const core::FileRequest&)>;

  FileScheme(Serve serve, base::Logger log) : serve_(std::move(serve)), log_(std::move(log)) {}
  ~FileScheme();

  // Handler: the asset server's file handler (main thread).
  AssetServer::FileHandler Handler();

 private:
  bool start(WebKitURISchemeRequest* request);

  Serve serve_;
  base::Logger log_;
  base::TaskGroup tasks_;
};

}  // namespace voxharbor::shell
