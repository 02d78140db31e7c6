// Limits of the video receive path, each with its reason. Everything here
// guards input that comes from the network: a remote sender controls every
// byte of the RTP payloads and of the parameter sets inside them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace voxharbor::video {

// kRingSlots: RTP packets held for reordering, indexed by sequence number
// mod kRingSlots so that finding a packet is one index operation. 4096
// packets of ~1200 bytes are ~5 MB, more than two large keyframes.
inline constexpr size_t kRingSlots = 4096;

// kMaxSeqJump: a sequence number further than this from the newest one
// (either way) cannot be ordered against the ring's contents any more
// (half the ring), so it is taken as a sender restart and the ring is
// emptied.
inline constexpr int kMaxSeqJump = 2047;

// kMaxHeldBytes: payload bytes the ring may hold (16 MiB). A sender that
// keeps a unit open or floods the ring with unfinishable data loses it all
// instead of growing the client's memory.
inline constexpr size_t kMaxHeldBytes = 16u << 20;

// kMaxAccessUnit: largest Annex-B access unit handed out (8 MiB); far above
// any real screen frame (a lossless 4K keyframe is a few MB), and it bounds
// what one unit may cost the page's decoder.
inline constexpr size_t kMaxAccessUnit = 8u << 20;

// kKeepSlotCapacity: a released ring slot keeps its buffer for reuse when
// the buffer is at most this large (a full MTU packet fits), so the steady
// state allocates nothing per packet while an odd huge payload does not pin
// its memory in the slot for ever (4096 slots x 2 KiB = 8 MiB at most).
inline constexpr size_t kKeepSlotCapacity = 2048;

// kStartCode: the Annex-B start code put before every NAL unit.
inline constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// kMaxSPSRBSP: bytes of an SPS that are unescaped for parsing. The parser
// stops at the frame cropping fields; the longest syntax it can read (all
// twelve scaling lists, a 255-entry POC cycle, every code at its 63-bit
// maximum) is under 6 KB, so 16 KiB never cuts a field the parser reads,
// and an oversized NAL unit costs no more than this to look at.
inline constexpr size_t kMaxSPSRBSP = 16u << 10;

// SPS plausibility limits: a picture of at most 1024 x 1024 macroblocks
// (16384 pixels a side, the largest size the page accepts), crop offsets of
// at most 8192 units, and at most 255 reference-frame offsets in a picture
// order count cycle (the codec's own maximum).
inline constexpr uint32_t kMaxSPSMbs = 1024;
inline constexpr uint32_t kMaxSPSCropOffset = 8192;
inline constexpr uint32_t kMaxPOCCycle = 255;

// kMaxExpGolombZeros: leading zero bits of an Exp-Golomb code that still
// give a 32-bit value; one more is a damaged or hostile code.
inline constexpr int kMaxExpGolombZeros = 31;

}  // namespace voxharbor::video

// ---- the relay hub (ipc.h) ----

// kHubMaxConns: pages connected at once. The UI opens one decoder worker
// per window; 16 leaves room for reloads while old sockets close, and
// bounds what a local process that learnt the token can hold open.
inline constexpr int kHubMaxConns = 16;

// kHubQueue: messages waiting per page before frames are refused; control
// messages may fill twice as many. At 60 fps, 64 frames are about a second
// of video: a page further behind than that is better served by a fresh
// keyframe than by the backlog.
inline constexpr int kHubQueue = 64;

// kHubQueueBytes: bytes waiting per page (32 MiB), a few large keyframes.
inline constexpr int64_t kHubQueueBytes = int64_t{32} << 20;

// kHubMaxSubscribe: ids of one "sub" message that count; far above the
// screens a page can show, and it bounds the work of one message.
inline constexpr size_t kHubMaxSubscribe = 64;

// kHubMaxPageMessage: largest message a page may send (64 KiB); its
// messages are a few hundred bytes of JSON.
inline constexpr size_t kHubMaxPageMessage = 65536;

// kHubMaxRequests: connections that have not been upgraded yet. They are
// held before the token is checked, so any local process can open them; past
// this many the oldest is closed, which bounds the descriptors such a process
// can take from the client while a page, whose request comes at once, still
// gets through.
inline constexpr size_t kHubMaxRequests = 32;

// kHubHeaderTimeout: how long a request's headers may take to arrive (a page
// sends them with the connection, so a second is ample), and
// kHubWriteTimeout how long one message may take to be written, before the
// socket is closed: a page that stops reading must not hold its socket and
// its queue for ever.
inline constexpr auto kHubHeaderTimeout = std::chrono::seconds(1);
inline constexpr auto kHubWriteTimeout = std::chrono::seconds(5);

// kHubReadWait: the longest one read from a source waits. Time-driven
// assembly (the assembler's hole timeout) and the hub's shutdown are never
// held up longer than this by a silent track.
inline constexpr auto kHubReadWait = std::chrono::milliseconds(40);

// kHubReadBuffer: one RTP packet; above the sender's 1200-byte packets and
// any path MTU.
inline constexpr size_t kHubReadBuffer = 1600;

// kFrameHeader: bytes in front of the access unit in a frame message:
// kind, flags, id (4), presentation time (8), arrival time (8).
inline constexpr size_t kFrameHeader = 22;
