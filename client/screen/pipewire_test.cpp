// Capture from PipeWire for real: a PipeWire daemon with its session
// manager and a live video node, the portal stand-in handing out a
// connection to that daemon, and the back end's own pipewiresrc pipeline
// encoding what the node produces.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/log.h"
#include "client/screen/gst_stream.h"
#include "client/screen/linux_backend.h"
#include "client/screen/testing/gst.h"
#include "client/screen/testing/pipewire_server.h"
#include "client/screen/testing/portal_standin_suite.h"

namespace voxharbor::screen {
namespace {

using namespace std::chrono_literals;
using testing::PipeWireServer;
using testing::PortalStandin;

constexpr int kPwW = 640, kPwH = 360;

class PipeWireCaptureTest : public testing::PortalStandinSuite {
 protected:
  void SetUp() override {
    if (standin_ == nullptr) GTEST_SKIP() << "no portal stand-in";
    auto pw = PipeWireServer::Start(standin_->Address(), kPwW, kPwH, 30);
    ASSERT_TRUE(pw.ok()) << pw.error().Message();
    pw_ = std::move(*pw);
    char tmpl[] = "/tmp/vh-tokens-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tokens_ = tmpl;
    LinuxDeps d;
    d.env = [dir = tokens_](const char* name) -> std::string {
      const std::string n = name;
      if (n == "WAYLAND_DISPLAY") return "wayland-0";
      if (n == "VOXHARBOR_CONFIG_DIR") return dir;
      if (n == kEncoderEnv) return "x264enc";
      return "";
    };
    d.log = base::Logger(log_);
    auto b = NewLinuxBackend(d);
    ASSERT_TRUE(b.ok()) << b.error().Message();
    backend_ = *b;
  }
  void TearDown() override {
    if (HasFailure() && pw_) {
      pw_->KeepLogs();
      std::fprintf(stderr, "PipeWire logs kept in %s\n", pw_->Dir().c_str());
    }
    backend_.reset();
    pw_.reset();
    if (!tokens_.empty()) {
      std::string cmd = "rm -rf '" + tokens_ + "'";
      [[maybe_unused]] int rc = std::system(cmd.c_str());
    }
  }
  // configure has the portal hand out the daemon's socket and one monitor
  // stream, named by its serial when bySerial, else by its node id only.
  void configure(bool bySerial, const std::string& more = "") {
    std::string props = R"({"source_type": 1, "size": [)" + std::to_string(kPwW) + ", " + std::to_string(kPwH) + "]";
    if (bySerial) props += R"(, "pipewire-serial": )" + std::to_string(pw_->Serial());
    props += "}";
    standin_->Configure("{" + more + R"("fd_path": ")" + pw_->Socket() + R"(", "streams": [[)" +
                        std::to_string(pw_->Node()) + ", " + props + "]]}");
  }

  std::unique_ptr<PipeWireServer> pw_;
  std::string tokens_;
  std::shared_ptr<base::CaptureHandler> log_ = std::make_shared<base::CaptureHandler>();
  std::shared_ptr<LinuxBackend> backend_;
};

TEST_F(PipeWireCaptureTest, FramesFromTheNode) {
  for (bool bySerial : {true, false}) {
    SCOPED_TRACE(bySerial ? "target object by serial" : "node by id");
    if (!bySerial) {
      base::Error err = pw_->RestartSource();  // one consumer per node
      ASSERT_FALSE(err) << err.Message();
    }
    configure(bySerial);
    auto s = backend_->Start("portal", {});
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_EQ((*s)->Info().Name, "Monitor 640×360");
    // A second of the live picture, encoded by x264 at the node's size.
    std::vector<AU> aus = testing::Collect(**s, 30, 10s);
    ASSERT_EQ(aus.size(), 30u) << "the capture delivered too few pictures";
    EXPECT_TRUE(aus.front().Key);
    EXPECT_EQ((*s)->Info().W, kPwW);
    EXPECT_EQ((*s)->Info().H, kPwH);
    testing::Decoded dec = testing::Decode(aus);
    EXPECT_EQ(dec.error, "");
    EXPECT_EQ(dec.frames, 30);
    EXPECT_EQ(dec.w, kPwW);
    EXPECT_EQ(dec.h, kPwH);
    EXPECT_FALSE((*s)->Err());
    (*s)->Close();
  }
  int remotes = 0;
  for (const auto& c : standin_->Calls()) remotes += c.value("call", "") == "OpenPipeWireRemote";
  EXPECT_EQ(remotes, 1);  // the calls of the last start only
}

// The desktop ends the share (its session closes): the real pipeline ends
// with the desktop's error and tears down.
TEST_F(PipeWireCaptureTest, DesktopEndsTheShare) {
  configure(true, R"("close_after_ms": 1500, )");
  auto s = backend_->Start("portal", {});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  ASSERT_EQ(testing::Collect(**s, 5, 10s).size(), 5u);
  auto& gs = dynamic_cast<GstStream&>(**s);
  ASSERT_TRUE(gs.Done().WaitFor(10s)) << "the capture outlived the share";
  EXPECT_TRUE(base::Is((*s)->Err(), kErrDesktopEnded)) << (*s)->Err().Message();
  EXPECT_TRUE(base::Is((*s)->Err(), kErrSourceEnded));
  (*s)->Close();
}

}  // namespace
}  // namespace voxharbor::screen
