// The avatar pipeline. The first byte picks the way in: one of the four
// decoders with its size checks (PNG, JPEG, GIF, WebP; every other time
// with the JPEG scale-down the avatar uses), or the whole pipeline from
// sniffing to the 128x128 PNG; the rest is the picture. What decodes is
// within the pixel limit and has all its pixels; failures are the two
// avatar errors; an avatar is a 128x128 PNG; orientations are 1 to 8.
#include <string_view>

#include "client/core/files/avatar_image.h"
#include "fuzz/fuzz_target.h"

namespace core = voxharbor::core;
namespace base = voxharbor::base;

namespace {

bool avatarError(const base::Error& err) {
  return base::Is(err, core::kErrNotImage) || base::Is(err, core::kErrImageTooLarge);
}

void checkPicture(const base::Result<core::RGBA>& img) {
  if (!img.ok()) {
    FUZZ_CHECK(avatarError(img.error()));
    return;
  }
  FUZZ_DECODED();
  FUZZ_CHECK(img->width > 0 && img->height > 0);
  FUZZ_CHECK(int64_t{img->width} * img->height <= core::kMaxAvatarPixels);
  FUZZ_CHECK(img->pixels.size() == static_cast<std::size_t>(img->width) * img->height * 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view picture(reinterpret_cast<const char*>(data) + 1, size - 1);
  static constexpr std::string_view kTypes[] = {"image/png", "image/jpeg", "image/gif", "image/webp"};
  const unsigned way = data[0] % 5;
  if (way < 4) {
    const int minSide = (data[0] / 5) % 2 ? 2 * core::kAvatarSide : 0;
    checkPicture(core::DecodePicture(picture, kTypes[way], minSide));
  } else {
    auto png = core::AvatarPNG(picture);
    if (png.ok()) {
      FUZZ_DECODED();
      auto img = core::DecodePicture(*png, "image/png");
      FUZZ_CHECK(img.ok());
      FUZZ_CHECK(img->width == core::kAvatarSide && img->height == core::kAvatarSide);
    } else {
      FUZZ_CHECK(avatarError(png.error()));
    }
  }
  const int o = core::JPEGOrientation(picture);
  FUZZ_CHECK(o >= 1 && o <= 8);
  const int t = core::ExifOrientation(picture);
  FUZZ_CHECK(t >= 1 && t <= 8);
  return 0;
}
