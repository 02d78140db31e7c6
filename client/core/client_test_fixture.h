// The fixture of the client's construction, shutdown and configuration
// tests: a client on a scratch folder, a fake clock, a recording emitter and
// a file reader and writer that can be made to fail.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.h"
#include "client/core/client.h"
#include "client/core/core_test_util.h"

namespace voxharbor::core {

using namespace std::chrono_literals;

class ClientTest : public ::testing::Test {
 protected:
  Options options() {
    Options o;
    o.ConfigDir = dir.path();
    o.Emitter = em;
    o.Logger = base::Logger(logs);
    o.clock = &clock;
    o.readRetries = std::vector<base::Duration>{0ns, 0ns};
    o.readFile = [this](const std::string& p) -> base::Result<base::Bytes> {
      {
        std::lock_guard lk(readMu);
        ++reads[p];
        auto it = readFail.find(p);
        if (it != readFail.end()) return it->second;
      }
      return base::ReadRegularFile(p);
    };
    o.writeInject = [this](base::AtomicWriteStep step) {
      if (step == base::AtomicWriteStep::kRename) ++renames;
      return failWrite.load() && step == base::AtomicWriteStep::kWrite ? EIO : 0;
    };
    o.shutdownWait = 5s;
    return o;
  }

  std::unique_ptr<Client> make(Options o) {
    auto r = Client::New(std::move(o));
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? std::move(*r) : nullptr;
  }
  std::unique_ptr<Client> make() { return make(options()); }

  void failRead(const std::string& name) { failPath(dir.file(name)); }
  void failPath(const std::string& path) {
    std::lock_guard lk(readMu);
    readFail[path] = base::MakePathError("open", path, EACCES);
  }
  int readsOf(const std::string& path) {
    std::lock_guard lk(readMu);
    return reads[path];
  }

  // takeAllBackupNames makes every backup name MoveAside would try for
  // `name` at the fake clock's time.
  void takeAllBackupNames(const std::string& name) {
    std::string b = BackupBase(dir.file(name), clock.WallNow());
    WriteText(b + ".bak", "x");
    for (int i = 2; i <= 100; ++i) WriteText(b + "-" + std::to_string(i) + ".bak", "x");
  }

  // deliverNotices lets the start-up notice delay pass.
  void deliverNotices() {
    ASSERT_TRUE(clock.BlockUntilTimers(2));  // the tick loop and the notice sender
    clock.Advance(3s);
  }

  std::vector<Notification> notices(const std::string& code = "") {
    std::vector<Notification> out;
    for (auto& e : em->Named("notify")) {
      Notification n;
      EXPECT_FALSE(base::json::Decode(e.payload, n));
      if (code.empty() || n.Code == code) out.push_back(n);
    }
    return out;
  }

  TempDir dir;
  base::FakeClock clock;
  std::shared_ptr<RecordingEmitter> em = std::make_shared<RecordingEmitter>();
  std::shared_ptr<base::CaptureHandler> logs = std::make_shared<base::CaptureHandler>();
  std::mutex readMu;
  std::map<std::string, base::Error> readFail;
  std::map<std::string, int> reads;
  std::atomic<int> renames{0};
  std::atomic<bool> failWrite{false};
};

}  // namespace voxharbor::core
