// Options: what Client::New is made from; the shell sets the members that
// begin with a capital, tests the others. Plain data: no lock, no task.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/codec.h"
#include "base/error.h"
#include "base/files.h"
#include "base/log.h"
#include "client/core/emitter.h"
#include "client/core/hotkeys/hotkeys.h"
#include "client/core/screen/screen.h"
#include "client/core/session/conn_state.h"
#include "client/core/voice/voice.h"
#include "client/signal/cert.h"

namespace voxharbor::core {

// ReadFileFunc reads a whole file; how the configuration and identity
// files are read (tests inject failures through it).
using ReadFileFunc = std::function<base::Result<base::Bytes>(const std::string& path)>;

// Options: construction options. The members that begin with a capital
// are set by the shell; the others are internal knobs for tests. A zero or
// negative duration is replaced by its default in New.
struct Options {
  std::string ConfigDir;                    // "voxharbor" in the XDG config folder
  std::shared_ptr<core::Emitter> Emitter;   // NopEmitter
  AudioFactory NewAudio;                    // the engine's constructor
  HotkeyFactory NewHotkeys;                 // the hotkey manager's constructor (hotkey::New)
  ScreenFactory NewScreen;                  // the capture back end; none: not supported
  RelayFactory NewRelay;                    // the video relay; none: the built-in one
  std::vector<std::string> VideoOrigins;    // the web view's page origins
  std::string Version;
  std::string Commit;
  base::Logger Logger;                      // the process's default logger

  std::function<base::Duration(int attempt)> backoff;  // reconnection delays
  signal::Roots roots;               // trusted certificate roots; null: the system's
  base::Duration tick{};             // 1 s: period of the tick loop
  base::Duration engineLinger{};     // 3 s
  base::Duration engineRetry{};      // 10 s
  base::Duration whisperDebounce{};  // 100 ms
  base::Duration saveDelay{};        // 400 ms: the deferred save
  base::Duration signalPing{};       // 0: the connection's own default
  base::Duration requestTimeout{};   // 0: the connection's own default
  base::Duration resendDelay{};      // 0: 10 s where it is read
  base::Duration shutdownWait{};     // 3 s: longest wait for tasks in Shutdown
  base::Duration noticeDelay{};      // 3 s: delay of the start-up notices
  base::Duration downloadStall{};    // 60 s
  // handshakeLimit: the whole handshake of one attempt (dial, TLS,
  // upgrade, server hello and the login reply); 10 s.
  base::Duration handshakeLimit{};
  ReadFileFunc readFile;             // whole-file read of a regular file
  // readRetries: the waits before the second and third read of a file
  // that failed to read; 100 ms and 250 ms when unset.
  std::optional<std::vector<base::Duration>> readRetries;
  // writeInject makes steps of the atomic file write fail (tests).
  std::function<int(base::AtomicWriteStep)> writeInject;
  // connectSeam: a test seam, called by Connect once its request is
  // checked and before the new session becomes current, so that a test
  // can hold two Connects between those steps. Unset in the product.
  std::function<void(const ConnectRequest&)> connectSeam;
  // clock drives the core's timers (deferred save, notices, ticks) and the
  // backup names of damaged files; the system clock when null.
  base::Clock* clock = nullptr;
};

}  // namespace voxharbor::core
