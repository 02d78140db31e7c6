#include "client/shell/process_log.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "client/shell/async_writer.h"

namespace voxharbor::shell {

namespace {
// The one writer of the process; kept for Fatal and the end of main.
std::shared_ptr<AsyncWriter>& processWriter() {
  static auto* w = new std::shared_ptr<AsyncWriter>();  // lives until exit
  return *w;
}
}  // namespace

base::Level LogLevel() {
  const char* v = std::getenv("VOXHARBOR_DEBUG");
  return v && *v ? base::Level::kDebug : base::Level::kInfo;
}

base::Logger NewLogger() {
  auto out = std::make_shared<AsyncWriter>(STDERR_FILENO, AsyncWriter::kQueueSize);
  processWriter() = out;
  base::Logger log(std::make_shared<base::TextHandler>(out, LogLevel()));
  base::SetDefaultLogger(log);
  return log;
}

void FlushLogs() {
  if (auto w = processWriter()) w->Flush(std::chrono::seconds(1));
}

void Fatal(std::string_view msg, const base::Error& err) {
  base::DefaultLogger().Error(msg, {{"err", err}});
  FlushLogs();
  std::_Exit(1);
}

}  // namespace voxharbor::shell
