/*
 * Plays scripted samples into captureState and checks the binding or error that comes out. A frame
 * is the set of codes held at one sample; Feed turns it into the flags of cs.down, calls feed once
 * and stops at the first finished result. The table cases also fix the frame at which the capture
 * ends, and the last test varies only the order in which the same keys go down.
 */
#include "client/hotkey/capture_state.h"
#include "client/hotkey/testing/key_codes.h"

#include <set>

#include <gtest/gtest.h>

namespace voxharbor::hotkey {
namespace {

using namespace testing_codes;

// Feeds one sample per frame (the set of held codes) and returns the
// outcome of the last; every earlier frame must not finish the capture.
feedResult Feed(const std::vector<std::set<Code>>& frames, int* doneAt = nullptr) {
  captureState cs = newCaptureState({A, B, K, Esc, Ctrl, Shift, Alt, Left, Back});
  feedResult r;
  for (size_t f = 0; f < frames.size(); f++) {
    // Every flag is rewritten for each frame, so a code missing from the set reads as released. A
    // frame can use only the codes listed above; any other would be dropped without notice.
    for (size_t i = 0; i < cs.codes.size(); i++) cs.down[i] = frames[f].count(cs.codes[i]) > 0;
    r = cs.feed();
    if (r.done) {
      // Written only on completion, so the caller presets -1 to recognise a capture that never
      // ends.
      if (doneAt) *doneAt = static_cast<int>(f);
      return r;
    }
  }
  return r;
}

TEST(CaptureStateTest, Sequences) {
  struct Case {
    const char* name;
    std::vector<std::set<Code>> frames;  // the first is the state at the start
    // Compared in order, unlike the frames, which are sets.
    std::vector<Code> want;
    base::Error err;
    int doneAt;  // frame index that finishes, -1: not done
  };
  // In "first largest set wins", frames 2 and 4 both hold two keys, so the earlier {Shift, A}
  // stays and the empty frame 5 finishes.
  const Case cases[] = {
      {"single key", {{}, {A}, {}}, {A}, {}, 2},
      {"nothing pressed", {{}, {}, {}}, {}, {}, -1},
      {"key held at start ignored", {{Ctrl}, {Ctrl, K}, {Ctrl}}, {K}, {}, 2},
      {"ignored key counts after release",
       {{Ctrl}, {}, {Ctrl}, {Ctrl, K}, {}}, {Ctrl, K}, {}, 4},
      {"first largest set wins", {{}, {Shift}, {Shift, A}, {Shift}, {Shift, B}, {}},
       {Shift, A}, {}, 5},
      {"larger later set wins", {{}, {A}, {A, B}, {A, B, Ctrl}, {}}, {Ctrl, A, B}, {}, 4},
      {"modifiers first, then keys, then buttons", {{}, {Back}, {Back, A}, {Back, A, Alt}, {}},
       {Alt, A, Back}, {}, 4},
      {"press order within a class", {{}, {B}, {B, A}, {B, A, Shift}, {B, A, Shift, Ctrl}, {}},
       {Shift, Ctrl, B, A}, {}, 5},
      {"re-press gets a later number", {{}, {A}, {A, B}, {B}, {A, B}, {}}, {A, B}, {}, 5},
      {"equal later set keeps the first", {{}, {A, B}, {A}, {A, B}, {}}, {A, B}, {}, 4},
      {"lone escape cancels", {{}, {Esc}, {}}, {}, kErrCaptureCanceled, 2},
      {"escape with ctrl", {{}, {Ctrl}, {Ctrl, Esc}, {}}, {Ctrl, Esc}, {}, 3},
      {"lone left click", {{}, {Left}, {}}, {}, kErrLeftClickAlone, 2},
      {"left click with ctrl", {{}, {Ctrl}, {Ctrl, Left}, {}}, {Ctrl, Left}, {}, 3},
      {"still held: not done", {{}, {A}, {A}}, {}, {}, -1},
      {"release of ignored key alone: not done", {{A}, {}, {}}, {}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int doneAt = -1;
    feedResult r = Feed(c.frames, &doneAt);
    EXPECT_EQ(doneAt, c.doneAt);
    // Without a finished capture, the binding and error mean nothing.
    if (c.doneAt < 0) continue;
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.err, c.err) << r.err.Message();
    EXPECT_EQ(r.b.Keys, c.want);
  }
}

// Ordering of press numbers: the same set in a different press order.
TEST(CaptureStateTest, PressOrderDecides) {
  // {A, B} carries no order as a set, so the key held alone in frame 1 decides.
  EXPECT_EQ(Feed({{}, {A}, {A, B}, {}}).b.Keys, (std::vector<Code>{A, B}));
  EXPECT_EQ(Feed({{}, {B}, {A, B}, {}}).b.Keys, (std::vector<Code>{B, A}));
}

}  // namespace
}  // namespace voxharbor::hotkey
