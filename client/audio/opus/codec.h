// The binding to the Opus codec (libopus): an Encoder and a Decoder that own
// one native codec state each, the controls the engine uses, packet queries
// and fixed error values.
//
//   auto enc = opus::NewEncoder(48000, 1, opus::Application::AppVoIP);
//   if (!enc.ok()) return enc.error();
//   (void)enc->SetBitrate(32000);
//   std::uint8_t out[4000];
//   auto n = enc->EncodeFloat(frame480, out);     // bytes written
//
//   auto dec = opus::NewDecoder(48000, 2);
//   float pcm[5760];
//   auto frames = dec->DecodeFloat(packet, pcm, false);   // frames per channel
//   auto lost = dec->DecodePLC(std::span(pcm, 1920));     // conceal 20 ms
//
// Every argument is checked before the library is called, so an invalid
// argument never reaches libopus. Nothing here logs or allocates per call.
// An Encoder or Decoder is used by one task at a time; the packet queries
// are stateless and safe from any task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

struct OpusEncoder;
struct OpusDecoder;

namespace voxharbor::audio::opus {

// Fixed errors, compared by identity; CodeErr maps the library's codes.
extern const base::Error kErrBadArg;          // "opus: invalid argument" (-1)
extern const base::Error kErrBufferTooSmall;  // "opus: buffer too small" (-2)
extern const base::Error kErrInternal;        // "opus: internal error" (-3)
extern const base::Error kErrInvalidPacket;   // "opus: invalid or corrupted packet" (-4)
extern const base::Error kErrUnimplemented;   // "opus: request not implemented" (-5)
extern const base::Error kErrInvalidState;    // "opus: invalid state" (-6)
extern const base::Error kErrAllocFail;       // "opus: memory allocation failed" (-7)
extern const base::Error kErrClosed;          // "opus: use of closed encoder or decoder"

// UnknownCodeError: a library result code without a fixed error,
// "opus: unknown error code %d".
class UnknownCodeError : public base::ErrorBase {
 public:
  explicit UnknownCodeError(int code) : code_(code) {}
  std::string Message() const override;
  int Code() const { return code_; }

 private:
  int code_;
};

// CodeErr maps a library result code: 0 is no error, -1..-7 the fixed
// errors, anything else an UnknownCodeError carrying the code.
base::Error CodeErr(int code);

// Application: the coding application given at encoder creation.
enum class Application : int {
  AppVoIP = 0,      // voice over IP (library value 2048)
  AppAudio = 1,     // general audio (2049)
  AppLowDelay = 2,  // restricted low delay (2051)
};

// Signal: the signal-type hint.
enum class Signal : int {
  SignalAuto = 0,   // library's automatic value (-1000)
  SignalVoice = 1,  // 3001
  SignalMusic = 2,  // 3002
};
// "auto", "voice", "music", or "Signal(%d)".
std::string ToString(Signal s);

// Bandwidth: the maximum coded audio bandwidth, sent as 1100 + value.
enum class Bandwidth : int {
  Narrowband = 1,
  Mediumband = 2,
  Wideband = 3,
  Superwideband = 4,
  Fullband = 5,
};
// "narrowband", ..., "fullband", or "Bandwidth(%d)".
std::string ToString(Bandwidth b);

// Version: the library's version text, read once and cached.
const std::string& Version();

// ValidSampleRate: 8000, 12000, 16000, 24000 or 48000.
bool ValidSampleRate(int rate);

namespace internal {
struct EncoderFree {
  void operator()(OpusEncoder* st) const;
};
struct DecoderFree {
  void operator()(OpusDecoder* st) const;
};
// The value SetBitrate passes to the library for an accepted b.
int BitrateValue(int b);
}  // namespace internal

// Encoder: one native encoder state, released by Close or on destruction.
class Encoder {
 public:
  Encoder(Encoder&&) noexcept = default;
  Encoder& operator=(Encoder&&) noexcept = default;
  ~Encoder() = default;

  // Close releases the native state; closing again does nothing. Always no
  // error. After Close every operation but Close, SampleRate and Channels
  // gives kErrClosed.
  base::Error Close();
  int SampleRate() const { return sample_rate_; }
  int Channels() const { return channels_; }

  // EncodeFloat / Encode: one frame of interleaved pcm (2.5, 5, 10, 20, 40
  // or 60 ms) into out; returns the bytes written.
  base::Result<int> EncodeFloat(std::span<const float> pcm, std::span<std::uint8_t> out);
  base::Result<int> Encode(std::span<const std::int16_t> pcm, std::span<std::uint8_t> out);

  // Controls. A value outside its range gives kErrBadArg before anything
  // else; then a closed encoder gives kErrClosed; else the library's result.
  // SetBitrate: b > 0 (capped at 1,500,000), -1000 automatic, -1 maximum.
  base::Error SetBitrate(int b);
  base::Result<int> Bitrate();
  base::Error SetComplexity(int c);  // 0..10
  base::Error SetInbandFEC(bool on);
  // SetInbandFECKeepMode asks for in-band FEC that keeps the coding mode
  // (value 2). libopus 1.3 accepts only 0 and 1 and answers kErrBadArg,
  // leaving the previous FEC setting and the encoder usable.
  base::Error SetInbandFECKeepMode();
  base::Error SetPacketLossPerc(int p);  // 0..100
  base::Error SetDTX(bool on);
  base::Error SetSignal(Signal s);
  base::Error SetMaxBandwidth(Bandwidth b);
  base::Error SetVBR(bool on);
  base::Error SetVBRConstraint(bool on);
  base::Error SetPredictionDisabled(bool on);
  base::Result<int> Lookahead();
  base::Error ResetState();

 private:
  friend base::Result<Encoder> NewEncoder(int, int, Application);
  Encoder(OpusEncoder* st, int rate, int channels)
      : st_(st), sample_rate_(rate), channels_(channels) {}
  base::Error Set(int request, int value);
  base::Result<int> Get(int request);
  base::Result<int> EncodeChecked(std::size_t samples, std::span<std::uint8_t> out);

  std::unique_ptr<OpusEncoder, internal::EncoderFree> st_;
  int sample_rate_;
  int channels_;
};

// NewEncoder: a rate outside the five valid ones, channels other than 1 or
// 2, or an application outside 0..2 gives kErrBadArg without a library call.
base::Result<Encoder> NewEncoder(int sampleRate, int channels, Application app);

// Decoder: one native decoder state, released by Close or on destruction.
class Decoder {
 public:
  Decoder(Decoder&&) noexcept = default;
  Decoder& operator=(Decoder&&) noexcept = default;
  ~Decoder() = default;

  base::Error Close();
  int SampleRate() const { return sample_rate_; }
  int Channels() const { return channels_; }

  // DecodeFloat decodes one packet into interleaved pcm and returns the
  // frames per channel. No data (nullopt) conceals pcm.size()/channels
  // frames; fec with data decodes the packet's in-band FEC copy of the
  // frame before it (pcm.size()/channels frames). For concealment and FEC
  // the frame count must be a multiple of 2.5 ms and at most 120 ms.
  base::Result<int> DecodeFloat(std::optional<std::span<const std::uint8_t>> data,
                                std::span<float> pcm, bool fec);
  // DecodePLC: concealment of pcm.size()/channels frames.
  base::Result<int> DecodePLC(std::span<float> pcm) { return DecodeFloat(std::nullopt, pcm, false); }
  base::Error ResetState();
  // SetGain: output gain in Q8 dB, -32768..32767 (range checked first).
  base::Error SetGain(int gain);
  base::Result<int> LastPacketDuration();

 private:
  friend base::Result<Decoder> NewDecoder(int, int);
  Decoder(OpusDecoder* st, int rate, int channels)
      : st_(st), sample_rate_(rate), channels_(channels) {}

  std::unique_ptr<OpusDecoder, internal::DecoderFree> st_;
  int sample_rate_;
  int channels_;
};

base::Result<Decoder> NewDecoder(int sampleRate, int channels);

// PacketSamples: frames per channel of a packet at the given rate.
base::Result<int> PacketSamples(std::span<const std::uint8_t> packet, int sampleRate);

// PacketHasFEC: whether the packet's first frame carries in-band FEC
// (LBRR) data; false for an empty, malformed or CELT-only packet.
bool PacketHasFEC(std::span<const std::uint8_t> packet);

}  // namespace voxharbor::audio::opus
