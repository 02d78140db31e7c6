// The filter in front of the web-view framework's log records: GLib, GTK
// and WebKit records (through GLib's structured log writer) and the
// bridge's call records.
//
//   base::Logger fw(std::make_shared<FrameworkLogFilter>(mainLog.handler()));
//   InstallFrameworkLog(fw);      // GLib records at warning and above
//
// Rules, per record: an error "Binding call failed: Bound method returned an
// error..." and an info "[AssetFileServerFS]..." are demoted to debug (or
// dropped when debug is off); a "Binding call complete..." record loses its
// "args" and "result" attributes, so no record carries what an operation
// got or gave (passwords, identity exports, message texts).
#pragma once

#include <memory>
#include <vector>

#include "base/log.h"

namespace voxharbor::shell {

class FrameworkLogFilter final : public base::Handler {
 public:
  explicit FrameworkLogFilter(std::shared_ptr<base::Handler> inner);
  bool Enabled(base::Level level) const override;
  void Handle(const base::Record& record) override;
  std::shared_ptr<base::Handler> WithAttrs(std::vector<base::Attr> attrs) override;

 private:
  std::shared_ptr<base::Handler> inner_;
};

// InstallFrameworkLog routes GLib's structured log records (GLib, GTK,
// WebKit) to fw at warning level and above, whatever the main level:
// framework debug records hold ICE credentials (libnice) and page data.
void InstallFrameworkLog(base::Logger fw);

}  // namespace voxharbor::shell
