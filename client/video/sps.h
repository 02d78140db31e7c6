// ParseSPS: the picture format of an H.264 sequence parameter set.
//
//   auto info = video::ParseSPS(nal);   // one NAL unit, header byte first
//   if (info.ok()) page.Configure(info->Codec(), info->W, info->H);
//
// The syntax is read up to the frame cropping fields (the VUI after them is
// not needed); implausible sizes and damaged codes are refused with one of
// the kErrSPS* errors below, so a hostile sender cannot make the page's
// decoder configure itself for an absurd picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace voxharbor::video {

// SPSInfo: what the page's decoder needs of a sequence parameter set.
struct SPSInfo {
  uint8_t Profile = 0;      // profile_idc
  uint8_t Constraints = 0;  // the constraint_set flag byte after profile_idc
  uint8_t Level = 0;        // level_idc
  int W = 0;                // displayed width in pixels, after cropping
  int H = 0;                // displayed height in pixels, after cropping

  // Codec: the RFC 6381 codec string "avc1.PPCCLL" (upper-case hex), e.g.
  // "avc1.640028" for High profile, no constraint flags, level 4.0.
  std::string Codec() const;

  friend bool operator==(const SPSInfo&, const SPSInfo&) = default;
};

extern const base::Error kErrNotSPS;              // "video: not an SPS"
extern const base::Error kErrSPSTruncated;        // "video: SPS truncated"
extern const base::Error kErrSPSExpGolombTooLong; // "video: SPS Exp-Golomb code too long"
extern const base::Error kErrSPSChromaFormat;     // "video: SPS chroma_format_idc invalid"
extern const base::Error kErrSPSPOCCycle;         // "video: SPS POC cycle too long"
extern const base::Error kErrSPSPictureSize;      // "video: SPS picture size out of range"
extern const base::Error kErrSPSCropping;         // "video: SPS cropping out of range"

// ParseSPS: parses one NAL unit given without start code (nal[0] is the NAL
// header, which must say type 7). Errors are the constants above; for a
// damaged unit the first problem met is reported.
base::Result<SPSInfo> ParseSPS(std::span<const uint8_t> nal);

}  // namespace voxharbor::video
