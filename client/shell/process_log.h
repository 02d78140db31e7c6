// The process's logging: the main logger over one AsyncWriter on standard
// error, made the default logger, and the exits that flush it.
//
//   base::Logger log = shell::NewLogger();   // debug with VOXHARBOR_DEBUG
//   ...
//   if (!core.ok()) shell::Fatal("voxharbor: init core", core.error());
//   shell::FlushLogs();
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/log.h"

namespace voxharbor::shell {

// LogLevel: debug when VOXHARBOR_DEBUG is non-empty, else info.
base::Level LogLevel();

// NewLogger makes the process's writer and the main logger at LogLevel and
// makes it the default logger. Call once.
base::Logger NewLogger();

// FlushLogs flushes the process's writer for at most 1 s, when it exists.
void FlushLogs();

// Fatal logs one error record (msg, "err") on the default logger, flushes
// for at most 1 s and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view msg, const base::Error& err);

}  // namespace voxharbor::shell
