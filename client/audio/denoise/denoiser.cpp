/*
 * Wraps the speexdsp preprocessor as a float frame filter. New builds the native state and hands
 * it to a Denoiser. Process converts a frame to 16 bits in the state's own buffer, runs the
 * preprocessor on it in place, and scales the result back.
 */
#include "client/audio/denoise/denoiser.h"

#include <speex/speex_preprocess.h>

#include <array>
#include <cmath>

namespace voxharbor::audio::denoise {

const base::Error kErrInit = base::NewError("denoise: model initialisation failed");
const base::Error kErrFrameSize =
    base::NewError("denoise: in and out must hold exactly FrameSize samples");
const base::Error kErrClosed = base::NewError("denoise: use of closed denoiser");

namespace {
constexpr int kSampleRate = 48000;
constexpr float kScale = 32768.0f;
constexpr float kInvScale = 1.0f / 32768.0f;  // 2^-15
}  // namespace

namespace internal {

// The native state and the 16-bit frame buffer it works on, allocated once.
struct State {
  SpeexPreprocessState* pre = nullptr;
  std::array<spx_int16_t, FrameSize> buf{};
  ~State() {
    if (pre) speex_preprocess_state_destroy(pre);
  }
};

// Defined here because State is incomplete in the header, where the unique_ptr is declared.
void StateFree::operator()(State* s) const { delete s; }

std::int16_t ToSample(float x) {
  // fmax drops a NaN operand, so without this test NaN would become -1 and come out as a
  // full-scale -32768.
  if (std::isnan(x)) return 0;
  const float v = std::fmin(std::fmax(x, -1.0f), 1.0f) * kScale;
  // 1.0 scales to 32768, one past the 16-bit range: saturate.
  if (v >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(std::lrintf(v));
}

}  // namespace internal

base::Result<Denoiser> New() {
  auto st = std::make_unique<internal::State>();
  st->pre = speex_preprocess_state_init(static_cast<int>(FrameSize), kSampleRate);
  // Returning early frees st, and its destructor skips a null pre.
  if (!st->pre) return kErrInit;
  int on = 1, off = 0;
  if (speex_preprocess_ctl(st->pre, SPEEX_PREPROCESS_SET_DENOISE, &on) != 0 ||
      speex_preprocess_ctl(st->pre, SPEEX_PREPROCESS_SET_AGC, &off) != 0 ||
      speex_preprocess_ctl(st->pre, SPEEX_PREPROCESS_SET_DEREVERB, &off) != 0) {
    return kErrInit;
  }
  return Denoiser(st.release());
}

base::Result<float> Denoiser::Process(std::span<const float> in, std::span<float> out) {
  // st_ is null after Close and also after a move from this object.
  if (!st_) return kErrClosed;
  if (in.size() != FrameSize || out.size() != FrameSize) return kErrFrameSize;
  auto& buf = st_->buf;
  // The whole input is copied before any output is written, so in and out
  // may be the same buffer.
  for (std::size_t i = 0; i < FrameSize; ++i) buf[i] = internal::ToSample(in[i]);
  speex_preprocess_run(st_->pre, buf.data());
  int percent = 0;
  speex_preprocess_ctl(st_->pre, SPEEX_PREPROCESS_GET_PROB, &percent);
  // The largest sample gives 32767/32768, so output stays below 1; -32768 gives exactly -1.
  for (std::size_t i = 0; i < FrameSize; ++i) out[i] = static_cast<float>(buf[i]) * kInvScale;
  return std::fmin(std::fmax(static_cast<float>(percent) / 100.0f, 0.0f), 1.0f);
}

base::Error Denoiser::Close() {
  st_.reset();
  return {};
}

}  // namespace voxharbor::audio::denoise
