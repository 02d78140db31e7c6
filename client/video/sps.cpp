// The SPS syntax read here is that of ITU-T H.264 clause 7.3.2.1.1, from
// profile_idc up to the frame cropping offsets.
#include "client/video/sps.h"

#include <cstdio>
#include <vector>

#include "client/video/limits.h"

namespace voxharbor::video {

const base::Error kErrNotSPS = base::NewError("video: not an SPS");
const base::Error kErrSPSTruncated = base::NewError("video: SPS truncated");
const base::Error kErrSPSExpGolombTooLong = base::NewError("video: SPS Exp-Golomb code too long");
const base::Error kErrSPSChromaFormat = base::NewError("video: SPS chroma_format_idc invalid");
const base::Error kErrSPSPOCCycle = base::NewError("video: SPS POC cycle too long");
const base::Error kErrSPSPictureSize = base::NewError("video: SPS picture size out of range");
const base::Error kErrSPSCropping = base::NewError("video: SPS cropping out of range");

std::string SPSInfo::Codec() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "avc1.%02X%02X%02X", unsigned{Profile}, unsigned{Constraints},
                unsigned{Level});
  return buf;
}

namespace {

constexpr uint8_t kNalTypeSPS = 7;

// Profiles whose SPS carries chroma format, bit depths and scaling lists
// (the list of clause 7.3.2.1.1).
bool HasChromaFields(uint8_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// UnescapeRBSP drops the emulation prevention bytes: a 03 after two or more
// zero bytes. At most kMaxSPSRBSP bytes are produced.
std::vector<uint8_t> UnescapeRBSP(std::span<const uint8_t> in) {
  std::vector<uint8_t> out;
  out.reserve(std::min(in.size(), kMaxSPSRBSP));
  int zeros = 0;
  for (uint8_t b : in) {
    if (out.size() >= kMaxSPSRBSP) break;
    if (zeros >= 2 && b == 0x03) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// BitReader reads bits most significant first. Reading past the end gives
// zeros and remembers kErrSPSTruncated; the first error met is kept.
class BitReader {
 public:
  BitReader(std::span<const uint8_t> data, size_t bitPos) : data_(data), pos_(bitPos) {}

  uint32_t Bit() {
    if (pos_ >= data_.size() * 8) {
      Fail(kErrSPSTruncated);
      return 0;
    }
    const uint32_t b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
    ++pos_;
    return b;
  }

  // Bits: n bits (n <= 32) as an unsigned number.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }

  // UE: unsigned Exp-Golomb. More than kMaxExpGolombZeros leading zeros
  // cannot give a 32-bit value: kErrSPSExpGolombTooLong, value 0.
  uint32_t UE() {
    int zeros = 0;
    while (Bit() == 0) {
      if (++zeros > kMaxExpGolombZeros) {
        Fail(kErrSPSExpGolombTooLong);
        return 0;
      }
    }
    // zeros <= 31: 2^zeros - 1 + suffix <= 2^32 - 2, no overflow.
    const uint64_t v = (uint64_t{1} << zeros) - 1 + Bits(zeros);
    return static_cast<uint32_t>(v);
  }

  // SE: signed Exp-Golomb: k odd gives (k + 1) / 2, k even -(k / 2).
  int32_t SE() {
    const uint32_t k = UE();
    if (k & 1u) return static_cast<int32_t>((uint64_t{k} + 1) / 2);
    return -static_cast<int32_t>(k / 2);
  }

  const base::Error& err() const { return err_; }

 private:
  void Fail(const base::Error& e) {
    if (!err_) err_ = e;
  }

  std::span<const uint8_t> data_;
  size_t pos_;
  base::Error err_;
};

// SkipScalingList reads one scaling_list() of `size` entries; only the
// syntax matters, the values are not kept.
void SkipScalingList(BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int64_t v = int64_t{last} + r.SE() + 256;
      next = static_cast<int>(((v % 256) + 256) % 256);
    }
    if (next != 0) last = next;
  }
}

}  // namespace

base::Result<SPSInfo> ParseSPS(std::span<const uint8_t> nal) {
  if (nal.size() < 4 || (nal[0] & 0x1F) != kNalTypeSPS) return kErrNotSPS;
  const std::vector<uint8_t> rbsp = UnescapeRBSP(nal.subspan(1));
  if (rbsp.size() < 4) return kErrSPSTruncated;

  SPSInfo info;
  info.Profile = rbsp[0];
  info.Constraints = rbsp[1];
  info.Level = rbsp[2];
  BitReader r(rbsp, 24);

  r.UE();  // seq_parameter_set_id
  uint32_t chromaFormat = 1;
  bool separatePlanes = false;
  if (HasChromaFields(info.Profile)) {
    chromaFormat = r.UE();
    if (chromaFormat > 3) return kErrSPSChromaFormat;  // at once
    if (chromaFormat == 3) separatePlanes = r.Bit() != 0;
    r.UE();   // bit_depth_luma_minus8
    r.UE();   // bit_depth_chroma_minus8
    r.Bit();  // qpprime_y_zero_transform_bypass_flag
    if (r.Bit()) {  // seq_scaling_matrix_present_flag
      const int lists = chromaFormat == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (!r.Bit()) continue;  // seq_scaling_list_present_flag[i]
        SkipScalingList(r, i < 6 ? 16 : 64);
        if (r.err()) return r.err();
      }
    }
  }

  r.UE();  // log2_max_frame_num_minus4
  const uint32_t pocType = r.UE();
  if (pocType == 0) {
    r.UE();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    r.Bit();  // delta_pic_order_always_zero_flag
    r.SE();   // offset_for_non_ref_pic
    r.SE();   // offset_for_top_to_bottom_field
    const uint32_t cycle = r.UE();
    if (cycle > kMaxPOCCycle) return kErrSPSPOCCycle;  // at once: bounds the loop below
    for (uint32_t i = 0; i < cycle; ++i) r.SE();  // offset_for_ref_frame[i]
  }

  r.UE();   // max_num_ref_frames
  r.Bit();  // gaps_in_frame_num_value_allowed_flag
  const uint64_t widthMbs = uint64_t{r.UE()} + 1;
  const uint64_t heightMapUnits = uint64_t{r.UE()} + 1;
  const uint32_t frameMbsOnly = r.Bit();
  if (!frameMbsOnly) r.Bit();  // mb_adaptive_frame_field_flag
  r.Bit();                     // direct_8x8_inference_flag
  uint64_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  if (r.Bit()) {                    // frame_cropping_flag
    for (auto& c : crop) c = r.UE();
  }
  if (r.err()) return r.err();

  if (widthMbs > kMaxSPSMbs || heightMapUnits > kMaxSPSMbs) return kErrSPSPictureSize;
  for (uint64_t c : crop) {
    if (c > kMaxSPSCropOffset) return kErrSPSPictureSize;
  }

  uint64_t cropUnitX = 1, cropUnitY = 2 - frameMbsOnly;
  if (!separatePlanes && (chromaFormat == 1 || chromaFormat == 2)) {
    cropUnitX = 2;
    if (chromaFormat == 1) cropUnitY *= 2;
  }
  const uint64_t fullW = widthMbs * 16;
  const uint64_t fullH = (2 - frameMbsOnly) * heightMapUnits * 16;
  const uint64_t cropX = cropUnitX * (crop[0] + crop[1]);
  const uint64_t cropY = cropUnitY * (crop[2] + crop[3]);
  if (cropX >= fullW || cropY >= fullH) return kErrSPSCropping;
  info.W = static_cast<int>(fullW - cropX);
  info.H = static_cast<int>(fullH - cropY);
  return info;
}

}  // namespace voxharbor::video
