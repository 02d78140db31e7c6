// Avatar pictures: any PNG, JPEG, GIF or WebP the user picks becomes a
// 128x128 PNG: validated, cut to its centred square, scaled with a
// Catmull-Rom filter, turned upright by its JPEG orientation tag.
//
//   auto png = core::AvatarPNG(bytes);   // kErrNotImage / kErrImageTooLarge
//
// Sizes are checked from the header before anything is decoded, so a
// small file that claims a huge picture costs nothing. Pure functions,
// any thread, no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/core/files/avatar_errors.h"

namespace voxharbor::core {

// The errors are kErrNotImage ("not a PNG, JPEG, GIF or WebP image", the
// decoder's own text behind ": " where one failed) and kErrImageTooLarge
// ("image too large", with " (N MiB, max 16 MiB)" or " (WxH pixels)"),
// declared in avatar_errors.h.

inline constexpr std::size_t kMaxAvatarInput = 16u << 20;  // bytes
inline constexpr int64_t kMaxAvatarPixels = 50'000'000;    // width x height
inline constexpr int kAvatarSide = 128;
inline constexpr std::string_view kAvatarUploadName = "avatar.png";

// RGBA: 8-bit non-premultiplied RGBA pixels, rows top to bottom.
struct RGBA {
  int width = 0;
  int height = 0;
  std::string pixels;  // width * height * 4 bytes
};

// AvatarPNG: the avatar PNG (zlib level 9) made from a picture.
base::Result<std::string> AvatarPNG(std::string_view data);

// JPEGOrientation: the Exif orientation (1 to 8) of a JPEG's first Exif
// block; 1 without one.
int JPEGOrientation(std::string_view jpeg);
// ExifOrientation: the orientation tag of an Exif TIFF block; 1 when
// missing, not a SHORT, or out of range.
int ExifOrientation(std::string_view tiff);
// Orient turns a square picture by an orientation (2 to 8); others, and a
// picture that is not square, come back unchanged.
RGBA Orient(const RGBA& img, int orientation);

// DecodePicture decodes the first frame of a PNG, JPEG, GIF or WebP
// whose sniffed type is given. For tests and AvatarPNG. With minSide > 0 a
// JPEG may come out scaled down by 2, 4 or 8 in its decoder, as far as its
// shorter side stays at least minSide (a 4000x3000 photo is not decoded
// whole for a 128-pixel avatar).
base::Result<RGBA> DecodePicture(std::string_view data, std::string_view type, int minSide = 0);
// EncodePNG writes RGBA as PNG at zlib level 9.
base::Result<std::string> EncodePNG(const RGBA& img);

}  // namespace voxharbor::core
