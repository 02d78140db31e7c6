#include "client/audio/opus/codec.h"

#include <opus.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "client/audio/opus/ctl_shim.h"

namespace voxharbor::audio::opus {

const base::Error kErrBadArg = base::NewError("opus: invalid argument");
const base::Error kErrBufferTooSmall = base::NewError("opus: buffer too small");
const base::Error kErrInternal = base::NewError("opus: internal error");
const base::Error kErrInvalidPacket = base::NewError("opus: invalid or corrupted packet");
const base::Error kErrUnimplemented = base::NewError("opus: request not implemented");
const base::Error kErrInvalidState = base::NewError("opus: invalid state");
const base::Error kErrAllocFail = base::NewError("opus: memory allocation failed");
const base::Error kErrClosed = base::NewError("opus: use of closed encoder or decoder");

namespace {

// Request numbers of the library's control calls (opus_defines.h).
constexpr int kSetBitrate = 4002;
constexpr int kGetBitrate = 4003;
constexpr int kSetMaxBandwidth = 4004;
constexpr int kSetVBR = 4006;
constexpr int kSetComplexity = 4010;
constexpr int kSetInbandFEC = 4012;
constexpr int kSetPacketLossPerc = 4014;
constexpr int kSetDTX = 4016;
constexpr int kSetVBRConstraint = 4020;
constexpr int kSetSignal = 4024;
constexpr int kGetLookahead = 4027;
constexpr int kSetGain = 4034;
constexpr int kGetLastPacketDuration = 4039;
constexpr int kSetPredictionDisabled = 4042;

// The library's bit-rate ceiling is far below this; capping here keeps the
// value an opus_int32 whatever the caller passes.
constexpr int kMaxBitrate = 1500000;
constexpr int kBitrateAuto = -1000;
constexpr int kBitrateMax = -1;

constexpr int kApplications[] = {OPUS_APPLICATION_VOIP, OPUS_APPLICATION_AUDIO,
                                 OPUS_APPLICATION_RESTRICTED_LOWDELAY};
constexpr int kSignals[] = {OPUS_AUTO, OPUS_SIGNAL_VOICE, OPUS_SIGNAL_MUSIC};

// Lengths handed to the library's int parameters.
opus_int32 CapLen(std::size_t n) {
  return static_cast<opus_int32>(std::min<std::size_t>(n, INT32_MAX));
}

int OnOff(bool on) { return on ? 1 : 0; }

}  // namespace

std::string UnknownCodeError::Message() const {
  return "opus: unknown error code " + std::to_string(code_);
}

base::Error CodeErr(int code) {
  switch (code) {
    case OPUS_OK: return {};
    case OPUS_BAD_ARG: return kErrBadArg;
    case OPUS_BUFFER_TOO_SMALL: return kErrBufferTooSmall;
    case OPUS_INTERNAL_ERROR: return kErrInternal;
    case OPUS_INVALID_PACKET: return kErrInvalidPacket;
    case OPUS_UNIMPLEMENTED: return kErrUnimplemented;
    case OPUS_INVALID_STATE: return kErrInvalidState;
    case OPUS_ALLOC_FAIL: return kErrAllocFail;
    default: return base::MakeError<UnknownCodeError>(code);
  }
}

std::string ToString(Signal s) {
  switch (s) {
    case Signal::SignalAuto: return "auto";
    case Signal::SignalVoice: return "voice";
    case Signal::SignalMusic: return "music";
  }
  return "Signal(" + std::to_string(static_cast<int>(s)) + ")";
}

std::string ToString(Bandwidth b) {
  switch (b) {
    case Bandwidth::Narrowband: return "narrowband";
    case Bandwidth::Mediumband: return "mediumband";
    case Bandwidth::Wideband: return "wideband";
    case Bandwidth::Superwideband: return "superwideband";
    case Bandwidth::Fullband: return "fullband";
  }
  return "Bandwidth(" + std::to_string(static_cast<int>(b)) + ")";
}

const std::string& Version() {
  static const std::string version = opus_get_version_string();
  return version;
}

bool ValidSampleRate(int rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

namespace internal {
void EncoderFree::operator()(OpusEncoder* st) const { opus_encoder_destroy(st); }
void DecoderFree::operator()(OpusDecoder* st) const { opus_decoder_destroy(st); }
int BitrateValue(int b) { return std::min(b, kMaxBitrate); }
}  // namespace internal

// ---- Encoder

base::Result<Encoder> NewEncoder(int sampleRate, int channels, Application app) {
  const int a = static_cast<int>(app);
  if (!ValidSampleRate(sampleRate) || (channels != 1 && channels != 2) || a < 0 || a > 2) {
    return kErrBadArg;
  }
  int code = OPUS_OK;
  OpusEncoder* st = opus_encoder_create(sampleRate, channels, kApplications[a], &code);
  if (code != OPUS_OK) {
    if (st) opus_encoder_destroy(st);
    return CodeErr(code);
  }
  if (!st) return kErrAllocFail;
  return Encoder(st, sampleRate, channels);
}

base::Error Encoder::Close() {
  st_.reset();
  return {};
}

base::Result<int> Encoder::EncodeChecked(std::size_t samples, std::span<std::uint8_t> out) {
  if (!st_) return kErrClosed;
  const std::size_t ch = static_cast<std::size_t>(channels_);
  if (samples == 0 || samples % ch != 0) return kErrBadArg;
  const std::size_t frame = samples / ch;
  const std::size_t unit = static_cast<std::size_t>(sample_rate_ / 400);  // 2.5 ms
  bool allowed = false;
  for (std::size_t k : {1, 2, 4, 8, 16, 24}) allowed = allowed || frame == k * unit;
  if (!allowed) return kErrBadArg;
  if (out.empty()) return kErrBufferTooSmall;
  return static_cast<int>(frame);
}

base::Result<int> Encoder::EncodeFloat(std::span<const float> pcm, std::span<std::uint8_t> out) {
  auto frame = EncodeChecked(pcm.size(), out);
  if (!frame.ok()) return frame.error();
  const opus_int32 n = opus_encode_float(st_.get(), pcm.data(), *frame, out.data(), CapLen(out.size()));
  if (n < 0) return CodeErr(n);
  return static_cast<int>(n);
}

base::Result<int> Encoder::Encode(std::span<const std::int16_t> pcm, std::span<std::uint8_t> out) {
  auto frame = EncodeChecked(pcm.size(), out);
  if (!frame.ok()) return frame.error();
  const opus_int32 n = opus_encode(st_.get(), pcm.data(), *frame, out.data(), CapLen(out.size()));
  if (n < 0) return CodeErr(n);
  return static_cast<int>(n);
}

base::Error Encoder::Set(int request, int value) {
  if (!st_) return kErrClosed;
  return CodeErr(vh_enc_set(st_.get(), request, value));
}

base::Result<int> Encoder::Get(int request) {
  if (!st_) return kErrClosed;
  const vh_ctl_result r = vh_enc_get(st_.get(), request);
  if (r.code != OPUS_OK) return CodeErr(r.code);
  return r.value;
}

base::Error Encoder::SetBitrate(int b) {
  if (b <= 0 && b != kBitrateAuto && b != kBitrateMax) return kErrBadArg;
  return Set(kSetBitrate, internal::BitrateValue(b));
}

base::Result<int> Encoder::Bitrate() { return Get(kGetBitrate); }

base::Error Encoder::SetComplexity(int c) {
  if (c < 0 || c > 10) return kErrBadArg;
  return Set(kSetComplexity, c);
}

base::Error Encoder::SetInbandFEC(bool on) { return Set(kSetInbandFEC, OnOff(on)); }

base::Error Encoder::SetInbandFECKeepMode() { return Set(kSetInbandFEC, 2); }

base::Error Encoder::SetPacketLossPerc(int p) {
  if (p < 0 || p > 100) return kErrBadArg;
  return Set(kSetPacketLossPerc, p);
}

base::Error Encoder::SetDTX(bool on) { return Set(kSetDTX, OnOff(on)); }

base::Error Encoder::SetSignal(Signal s) {
  const int v = static_cast<int>(s);
  if (v < 0 || v > 2) return kErrBadArg;
  return Set(kSetSignal, kSignals[v]);
}

base::Error Encoder::SetMaxBandwidth(Bandwidth b) {
  const int v = static_cast<int>(b);
  if (v < 1 || v > 5) return kErrBadArg;
  return Set(kSetMaxBandwidth, 1100 + v);
}

base::Error Encoder::SetVBR(bool on) { return Set(kSetVBR, OnOff(on)); }

base::Error Encoder::SetVBRConstraint(bool on) { return Set(kSetVBRConstraint, OnOff(on)); }

base::Error Encoder::SetPredictionDisabled(bool on) { return Set(kSetPredictionDisabled, OnOff(on)); }

base::Result<int> Encoder::Lookahead() { return Get(kGetLookahead); }

base::Error Encoder::ResetState() {
  if (!st_) return kErrClosed;
  return CodeErr(vh_enc_reset(st_.get()));
}

// ---- Decoder

base::Result<Decoder> NewDecoder(int sampleRate, int channels) {
  if (!ValidSampleRate(sampleRate) || (channels != 1 && channels != 2)) return kErrBadArg;
  int code = OPUS_OK;
  OpusDecoder* st = opus_decoder_create(sampleRate, channels, &code);
  if (code != OPUS_OK) {
    if (st) opus_decoder_destroy(st);
    return CodeErr(code);
  }
  if (!st) return kErrAllocFail;
  return Decoder(st, sampleRate, channels);
}

base::Error Decoder::Close() {
  st_.reset();
  return {};
}

base::Result<int> Decoder::DecodeFloat(std::optional<std::span<const std::uint8_t>> data,
                                       std::span<float> pcm, bool fec) {
  if (!st_) return kErrClosed;
  const std::size_t ch = static_cast<std::size_t>(channels_);
  if (pcm.empty() || pcm.size() % ch != 0) return kErrBadArg;
  const std::size_t frameSize = pcm.size() / ch;
  const std::size_t maxFrame = static_cast<std::size_t>(sample_rate_ / 1000 * 120);
  const std::size_t unit = static_cast<std::size_t>(sample_rate_ / 400);

  const unsigned char* bytes = nullptr;
  opus_int32 len = 0;
  int frames = 0;
  int decodeFEC = 0;
  if (!data.has_value() || fec) {
    // Concealment and FEC recover exactly the frames asked for, so the
    // count must be a whole number of 2.5 ms steps.
    if (frameSize % unit != 0 || frameSize > maxFrame) return kErrBadArg;
    frames = static_cast<int>(frameSize);
    if (data.has_value()) {
      if (data->empty()) return kErrInvalidPacket;
      bytes = data->data();
      len = CapLen(data->size());
      decodeFEC = 1;
    }
  } else {
    if (data->empty()) return kErrInvalidPacket;
    bytes = data->data();
    len = CapLen(data->size());
    frames = static_cast<int>(std::min(frameSize, maxFrame));
  }
  const int n = opus_decode_float(st_.get(), bytes, len, pcm.data(), frames, decodeFEC);
  if (n < 0) return CodeErr(n);
  return n;
}

base::Error Decoder::ResetState() {
  if (!st_) return kErrClosed;
  return CodeErr(vh_dec_reset(st_.get()));
}

base::Error Decoder::SetGain(int gain) {
  if (gain < -32768 || gain > 32767) return kErrBadArg;
  if (!st_) return kErrClosed;
  return CodeErr(vh_dec_set(st_.get(), kSetGain, gain));
}

base::Result<int> Decoder::LastPacketDuration() {
  if (!st_) return kErrClosed;
  const vh_ctl_result r = vh_dec_get(st_.get(), kGetLastPacketDuration);
  if (r.code != OPUS_OK) return CodeErr(r.code);
  return r.value;
}

// ---- Packet queries

base::Result<int> PacketSamples(std::span<const std::uint8_t> packet, int sampleRate) {
  if (!ValidSampleRate(sampleRate)) return kErrBadArg;
  if (packet.empty()) return kErrInvalidPacket;
  const int n = opus_packet_get_nb_samples(packet.data(), CapLen(packet.size()), sampleRate);
  if (n < 0) return CodeErr(n);
  return n;
}

// libopus 1.3 has no LBRR query, so it is read from the packet itself:
//  - The TOC byte's configuration (top five bits) gives the mode: 0..11 are
//    SILK-only, 12..15 hybrid, 16..31 CELT-only. CELT carries no LBRR.
//  - A SILK or hybrid frame begins with its SILK header, coded with the
//    range coder as equiprobable bits: for each coded channel, one VAD flag
//    per 20 ms SILK frame followed by the LBRR flag. Equiprobable bits at
//    the start of a range-coded frame are the frame's leading bits, most
//    significant first, so they can be read from the first data byte.
//  - A 40 or 60 ms SILK frame holds 2 or 3 SILK frames; hybrid frames are
//    at most 20 ms (one).
// The first Opus frame of the packet is the one whose LBRR a FEC decode
// uses. The frames are located with opus_packet_parse, which also rejects
// malformed packets.
bool PacketHasFEC(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return false;
  const int config = packet[0] >> 3;
  if (config >= 16) return false;  // CELT-only
  const int perFrame = opus_packet_get_samples_per_frame(packet.data(), 48000);
  const int silkFrames = perFrame > 960 ? perFrame / 960 : 1;
  const int channels = opus_packet_get_nb_channels(packet.data());
  const unsigned char* frames[48];
  opus_int16 sizes[48];
  const int count = opus_packet_parse(packet.data(), CapLen(packet.size()), nullptr, frames, sizes, nullptr);
  if (count <= 0 || sizes[0] <= 0) return false;
  const unsigned first = frames[0][0];
  // Bit k of the header (k = 0 first) is bit 7 - k of the first byte.
  const bool mid = (first >> (7 - silkFrames)) & 1;  // after silkFrames VAD flags
  if (mid) return true;
  if (channels == 2) {
    // The side channel's VAD flags and LBRR flag follow the mid channel's.
    return (first >> (7 - (2 * silkFrames + 1))) & 1;
  }
  return false;
}

}  // namespace voxharbor::audio::opus
