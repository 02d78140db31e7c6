// TalkSpurt: whether a speaker is talking, and the events that tell it. A
// spurt begins when playout starts (whispered or not), changes when a
// packet's whisper flag does, ends when the audio after its end is played
// or 600 ms after the last stored packet; an end requested by the server
// ends it at once and keeps out the rest of it for 200 ms.
//
//   TalkSpurt spurt(owner, id, stats);
//   spurt.begin(ctx, whisper);            // playout starts
//   spurt.packet(ctx, flags);             // each decoded packet
//   if (spurt.ending() && drained) spurt.finish(ctx);
//
// Only the playback path uses it; it neither locks nor allocates. Events go
// to the callback's queue; a full queue loses the event, never the state.
#pragma once

#include <cstdint>

#include "client/audio/jitter/callback_ctx.h"
#include "client/audio/records.h"

namespace voxharbor::audio::jitter {

class TalkSpurt {
 public:
  // owner and id name the speaker in the events.
  TalkSpurt(Speaker* owner, std::uint32_t id, EngineStats& st) : owner_(owner), id_(id), st_(st) {}

  // ignores: a packet of flags falls in the 200 ms after a cut and is no talk start.
  bool ignores(std::int64_t clock, std::uint8_t flags) const;
  // stored notes a packet stored at clock.
  void stored(std::int64_t clock) { lastInsert_ = clock; }
  // begin: playout starts with a packet whispered or not.
  void begin(const callbackCtx& p, bool whisper);
  // packet: a decoded packet's flags change the whisper or reach the end.
  void packet(const callbackCtx& p, std::uint8_t flags);
  // reachEnd: the spurt's end (a marker) is reached; resume: a restart
  // forgets it.
  void reachEnd() { ending_ = true; }
  void resume() { ending_ = false; }
  // finish: everything up to the end is played.
  void finish(const callbackCtx& p);
  // stop ends the talking, if on.
  void stop(const callbackCtx& p);
  // cut: the server ended the speaker; playing tells whether audio plays out.
  void cut(const callbackCtx& p, bool playing);
  // idle ends the talking 600 ms after the last stored packet when not playing.
  void idle(const callbackCtx& p, bool playing);

  bool talking() const { return talking_; }
  bool whisper() const { return whisper_; }
  bool ending() const { return ending_; }
  std::int64_t lastInsert() const { return lastInsert_; }  // clock of the last stored packet

 private:
  void event(const callbackCtx& p, bool talkingNow, bool whisperNow);

  Speaker* owner_;
  std::uint32_t id_;
  EngineStats& st_;
  bool talking_ = false;
  bool whisper_ = false;
  bool ending_ = false;
  std::int64_t lastInsert_ = 0;
  std::int64_t ignoreTill_ = 0;
};

}  // namespace voxharbor::audio::jitter
