/*
 * Runs the avatar code end to end on pictures built in memory. Helpers encode a picture with one
 * colour per quadrant as PNG, JPEG, GIF or WebP, and the avatar that comes back is decoded and
 * sampled once per quadrant, so a wrong crop, turn or mirroring shows up as a colour in the wrong
 * place. Other helpers overwrite the size fields of a small valid file, which tests huge claimed
 * dimensions without building huge pictures. Failures are told apart by their error kind and,
 * where the text is fixed, by the whole message.
 */
#include "client/core/files/avatar_image.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "tests/fixtures/jpeg_encode.h"

namespace voxharbor::core {
namespace {

using Pixel = std::array<int, 4>;

// Each colour has its channels at 0 or 255, so two different ones differ by 255 in some channel,
// far beyond the tolerance in near.
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kBlack{0, 0, 0, 255};

void put(RGBA& img, int x, int y, Pixel p) {
  for (int c = 0; c < 4; ++c) {
    // The cast makes the whole offset size_t arithmetic, so it cannot overflow int. In a picture 4
    // wide, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36.
    img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4 + c] = static_cast<char>(p[c]);
  }
}

Pixel at(const RGBA& img, int x, int y) {
  Pixel p;
  for (int c = 0; c < 4; ++c) {
    // Where char is signed, a stored 255 would read back as -1 without the cast to unsigned char.
    p[c] = static_cast<unsigned char>(img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4 + c]);
  }
  return p;
}

// quadrants: a w x h picture whose centred square holds red (top left),
// green (top right), blue (bottom left) and white (bottom right); the rest
// is black.
RGBA quadrants(int w, int h) {
  RGBA img{w, h, std::string(static_cast<std::size_t>(w) * h * 4, '\0')};
  // The square is centred along the longer side. For 300 x 100, side is 100, left is 100 and top
  // is 0, so red covers x 100 to 149, green covers x 150 to 199, and the outer thirds stay black.
  const int side = std::min(w, h);
  const int left = (w - side) / 2;
  const int top = (h - side) / 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Pixel p = kBlack;
      if (x >= left && x < left + side && y >= top && y < top + side) {
        bool right = x - left >= side / 2;
        bool bottom = y - top >= side / 2;
        p = bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
      }
      put(img, x, y, p);
    }
  }
  return img;
}

// near: the colours agree within a JPEG's error.
bool near(Pixel a, Pixel b) {
  // Alpha is compared too, so a clear pixel never passes for an opaque one.
  for (int c = 0; c < 4; ++c) {
    if (std::abs(a[c] - b[c]) > 40) return false;
  }
  return true;
}

std::string png(const RGBA& img) {
  auto r = EncodePNG(img);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::string();
}

std::string jpeg(const RGBA& img) { return fixtures::EncodeJPEG(img.width, img.height, img.pixels); }

// withExif puts an APP1 Exif block with one orientation entry (type 3 =
// SHORT, or another) right after the JPEG's SOI marker.
std::string withExif(const std::string& jpg, int orientation, int type = 3, bool little = true) {
  // The explicit length keeps the NUL byte, which would otherwise end the literal early.
  std::string tiff = little ? std::string("II\x2A\x00", 4) : std::string("MM\x00\x2A", 4);
  auto u16 = [&](int v) {
    return little ? std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}
                  : std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  };
  // Takes values of at most 16 bits and fills the upper half with zero. In little-endian order 8
  // becomes 08 00 00 00, in big-endian order 00 00 00 08.
  auto u32 = [&](int v) { return little ? u16(v) + u16(0) : u16(0) + u16(v); };
  tiff += u32(8) + u16(1);                          // IFD at 8, one entry
  tiff += u16(0x0112) + u16(type) + u32(1);         // Orientation, type, count 1
  tiff += u16(orientation) + u16(0);                // value (SHORT in the first two bytes)
  tiff += u32(0);                                   // no next IFD
  std::string app1 = std::string("Exif\0\0", 6) + tiff;
  // The segment length counts its own two bytes but not the marker. The TIFF block has 8 + 2 + 12
  // + 4 = 26 bytes, the Exif prefix 6, so len is 34.
  std::size_t len = app1.size() + 2;
  std::string seg = std::string("\xFF\xE1", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + app1;
  return jpg.substr(0, 2) + seg + jpg.substr(2);
}

int gifWrite(GifFileType* f, const GifByteType* data, int n) {
  // UserData is the string handed to EGifOpen, so everything giflib writes ends up there in order.
  static_cast<std::string*>(f->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  // Returning the full count tells giflib that the write succeeded; a smaller one counts as a
  // write error.
  return n;
}

// gif: frames of one colour each (palette: red, green, blue, black).
std::string gif(int w, int h, const std::vector<int>& frames, int transparentIndex = -1) {
  std::string out;
  int err = 0;
  GifFileType* f = EGifOpen(&out, gifWrite, &err);
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  // giflib accepts only colour maps whose size is a power of two.
  ColorMapObject* map = GifMakeMapObject(4, colors);
  // Graphics control extensions exist only in GIF89a, so the newer version is chosen before the
  // header is written.
  EGifSetGifVersion(f, true);
  EGifPutScreenDesc(f, w, h, 2, 0, map);
  for (int colour : frames) {
    if (transparentIndex >= 0) {
      // The control block applies to the image that follows it, so it is written again ahead of
      // each frame.
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = transparentIndex;
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(f, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    // Each frame covers the whole screen and, with no map of its own, uses the global palette.
    EGifPutImageDesc(f, 0, 0, w, h, false, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(w), static_cast<GifPixelType>(colour));
    for (int y = 0; y < h; ++y) EGifPutLine(f, line.data(), w);
  }
  // Closing writes the trailer and frees f, so out is complete only after this call. The screen
  // description took its own copy of the map, which leaves this one to be freed here.
  EGifCloseFile(f, &err);
  GifFreeMapObject(map);
  return out;
}

std::string webp(const RGBA& img) {
  uint8_t* out = nullptr;
  // Lossless encoding keeps the colours exact. The stride is in bytes, four for each pixel of a
  // row.
  std::size_t n = WebPEncodeLosslessRGBA(reinterpret_cast<const uint8_t*>(img.pixels.data()), img.width,
                                         img.height, img.width * 4, &out);
  std::string s(reinterpret_cast<char*>(out), n);
  // The encoder allocated the buffer, so it goes back through the library's own free function once
  // the bytes are copied.
  WebPFree(out);
  return s;
}

RGBA decodeAvatar(const std::string& input) {
  auto out = AvatarPNG(input);
  // A failed step is recorded without ending the test, and an empty picture is returned.
  EXPECT_TRUE(out.ok()) << out.error().Message();
  if (!out.ok()) return {};
  auto img = DecodePicture(*out, "image/png");
  EXPECT_TRUE(img.ok());
  if (!img.ok()) return {};
  EXPECT_EQ(img->width, kAvatarSide);
  EXPECT_EQ(img->height, kAvatarSide);
  return *img;
}

// The four quadrant colours of an avatar: top left, top right, bottom
// left, bottom right.
std::array<Pixel, 4> corners(const RGBA& a) {
  // 103 is 127 - 24, so the samples mirror each other. Each lies well inside its 64-pixel
  // quadrant, away from the borders where scaling and JPEG compression mix colours.
  return {at(a, 24, 24), at(a, 103, 24), at(a, 24, 103), at(a, 103, 103)};
}

void expectCorners(const RGBA& a, std::array<Pixel, 4> want) {
  auto got = corners(a);
  const char* names[] = {"top left", "top right", "bottom left", "bottom right"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(near(got[i], want[i])) << names[i] << ": " << got[i][0] << "," << got[i][1] << ","
                                       << got[i][2] << "," << got[i][3];
  }
}

TEST(AvatarPNG, EveryExifOrientationTurnsAJPEGUpright) {
  const std::string base = jpeg(quadrants(256, 256));
  struct Row {
    int o;
    std::array<Pixel, 4> want;
  };
  // The wanted colours are those after turning. Orientation 6 means a quarter turn clockwise: the
  // stored bottom left, blue, moves to the top left, and the stored top left, red, moves to the
  // top right.
  const Row rows[] = {
      {1, {kRed, kGreen, kBlue, kWhite}},   {2, {kGreen, kRed, kWhite, kBlue}},
      {3, {kWhite, kBlue, kGreen, kRed}},   {4, {kBlue, kWhite, kRed, kGreen}},
      {5, {kRed, kBlue, kGreen, kWhite}},   {6, {kBlue, kRed, kWhite, kGreen}},
      {7, {kWhite, kGreen, kBlue, kRed}},   {8, {kGreen, kWhite, kRed, kBlue}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("orientation " + std::to_string(r.o));
    const std::string jpg = withExif(base, r.o);
    EXPECT_EQ(JPEGOrientation(jpg), r.o);
    // The same tag in big-endian order must read the same.
    EXPECT_EQ(JPEGOrientation(withExif(base, r.o, 3, false)), r.o);
    expectCorners(decodeAvatar(jpg), r.want);
  }
  // Out of range, a LONG instead of a SHORT, or no tag: unchanged.
  for (const std::string& jpg : {withExif(base, 0), withExif(base, 9), withExif(base, 6, 4), base}) {
    EXPECT_EQ(JPEGOrientation(jpg), 1);
    expectCorners(decodeAvatar(jpg), {kRed, kGreen, kBlue, kWhite});
  }
}

TEST(DecodePicture, JPEGScaledDownOnlyAsFarAsTheShorterSideAllows) {
  const std::string jpg = jpeg(quadrants(1024, 768));
  struct Row {
    int minSide;
    int w, h;
  };
  // The shorter side is 768. A minimum of 256 allows only halving, since 768 / 4 = 192 is too
  // small, while 192 allows a quarter exactly. A minimum of 1 still stops at an eighth, the
  // strongest reduction, and 0 turns scaling off.
  const Row rows[] = {{0, 1024, 768}, {768, 1024, 768}, {769, 1024, 768},
                      {384, 512, 384}, {256, 512, 384}, {192, 256, 192}, {96, 128, 96}, {1, 128, 96}};
  for (const Row& r : rows) {
    SCOPED_TRACE("min side " + std::to_string(r.minSide));
    auto img = DecodePicture(jpg, "image/jpeg", r.minSide);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width, r.w);
    EXPECT_EQ(img->height, r.h);
    EXPECT_EQ(img->pixels.size(), static_cast<std::size_t>(r.w) * r.h * 4);
    // The centred square's quadrants survive the scaling.
    const int left = (r.w - r.h) / 2;
    // The samples are the centres of the red and white quadrants. At 512 x 384, left is 64, so
    // they are (160, 96) and (352, 288).
    EXPECT_TRUE(near(at(*img, left + r.h / 4, r.h / 4), kRed));
    EXPECT_TRUE(near(at(*img, left + 3 * r.h / 4, 3 * r.h / 4), kWhite));
  }
  // Other kinds are never scaled.
  auto p = DecodePicture(png(quadrants(1024, 768)), "image/png", 96);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->width, 1024);
}

TEST(AvatarPNG, CentredSquareOfEveryKind) {
  struct Row {
    const char* name;
    std::string data;
  };
  const Row rows[] = {
      {"wide png", png(quadrants(300, 100))},
      {"tall png", png(quadrants(100, 300))},
      {"full hd jpeg", jpeg(quadrants(1920, 1080))},
      {"wide webp", webp(quadrants(400, 200))},
      {"square gif of one colour", gif(64, 64, {0})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RGBA a = decodeAvatar(r.data);
    // The GIF helper draws frames of a single colour, so there are no quadrants to tell apart.
    if (std::string(r.name).find("gif") != std::string::npos) {
      expectCorners(a, {kRed, kRed, kRed, kRed});
    } else {
      expectCorners(a, {kRed, kGreen, kBlue, kWhite});
      // Nothing of the black margins reaches the edges.
      EXPECT_TRUE(near(at(a, 0, 0), kRed));
      EXPECT_TRUE(near(at(a, 127, 127), kWhite));
    }
  }
}

TEST(AvatarPNG, TinyAnimatedAndTransparentPictures) {
  // A single pixel must be enlarged to the full side, with every filter sample falling on or
  // beyond its edge.
  RGBA one{1, 1, std::string(4, '\0')};
  put(one, 0, 0, kBlue);
  expectCorners(decodeAvatar(png(one)), {kBlue, kBlue, kBlue, kBlue});
  // An animated GIF gives its first frame.
  expectCorners(decodeAvatar(gif(32, 32, {1, 0, 2})), {kGreen, kGreen, kGreen, kGreen});
  // Transparency is kept: left half clear, right half red.
  RGBA half{64, 64, std::string(64 * 64 * 4, '\0')};
  for (int y = 0; y < 64; ++y) {
    for (int x = 32; x < 64; ++x) put(half, x, y, kRed);
  }
  RGBA a = decodeAvatar(png(half));
  // The clear half ends at column 64 of the avatar, so columns 10 and 117 are out of the filter's
  // reach across that border.
  EXPECT_EQ(at(a, 10, 64)[3], 0);
  EXPECT_TRUE(near(at(a, 117, 64), kRed));
  // A GIF's transparent colour index becomes clear pixels.
  EXPECT_EQ(at(decodeAvatar(gif(16, 16, {3}, 3)), 64, 64)[3], 0);
}

// crc32 of PNG chunks, to patch headers in the tests below.
uint32_t crc32(std::string_view s) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : s) {
    c ^= b;
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

void put32(std::string& s, std::size_t at, uint32_t v) {
  // PNG stores numbers with the highest byte first: 10000 is written as 00 00 27 10.
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// pngClaiming: a valid small PNG whose header claims w x h pixels.
std::string pngClaiming(uint32_t w, uint32_t h) {
  std::string p = png(quadrants(4, 4));
  put32(p, 16, w);  // IHDR data starts at 16
  put32(p, 20, h);
  // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12, and is
  // stored right behind them at 29. Without the new value the decoder would reject the header for
  // its checksum, not its size.
  put32(p, 29, crc32(std::string_view(p).substr(12, 17)));
  return p;
}

std::string jpegClaiming(int w, int h) {
  std::string j = jpeg(quadrants(8, 8));
  std::size_t sof = j.find("\xFF\xC0");
  EXPECT_NE(sof, std::string::npos);
  // After the marker come two length bytes and one precision byte, then the height and the width,
  // each with its high byte first.
  j[sof + 5] = static_cast<char>(h >> 8);
  j[sof + 6] = static_cast<char>(h & 0xFF);
  j[sof + 7] = static_cast<char>(w >> 8);
  j[sof + 8] = static_cast<char>(w & 0xFF);
  return j;
}

std::string gifClaiming(int w, int h) {
  std::string g = gif(4, 4, {0});
  // The logical screen size follows the 6-byte signature, width first and low byte first. The
  // frame's own size stays 4 x 4.
  g[6] = static_cast<char>(w & 0xFF);
  g[7] = static_cast<char>(w >> 8);
  g[8] = static_cast<char>(h & 0xFF);
  g[9] = static_cast<char>(h >> 8);
  return g;
}

TEST(AvatarPNG, SizeLimits) {
  constexpr std::size_t kMiB = 1u << 20;
  std::string small = png(quadrants(8, 8));
  // Bytes behind a PNG's end chunk are ignored, so padding reaches exactly 16 MiB, the largest
  // input accepted, with the picture still valid.
  std::string exact = small + std::string(16 * kMiB - small.size(), '\0');
  EXPECT_TRUE(AvatarPNG(exact).ok());
  struct Row {
    std::string data;
    std::string text;
  };
  // One byte over the limit still prints as 16 MiB because the size is rounded down. The 17 MiB of
  // zeros are no picture at all, so the byte limit must come before the type check. 10000 x 5001
  // is 50,010,000, just over the pixel limit, and 60000 x 60000 does not fit in 32 signed bits.
  const Row rows[] = {
      {exact + "x", "image too large (16 MiB, max 16 MiB)"},
      {std::string(17 * kMiB, '\0'), "image too large (17 MiB, max 16 MiB)"},
      {pngClaiming(10000, 5001), "image too large (10000x5001 pixels)"},
      {jpegClaiming(10000, 5001), "image too large (10000x5001 pixels)"},
      {gifClaiming(10000, 5001), "image too large (10000x5001 pixels)"},
      {pngClaiming(60000, 60000), "image too large (60000x60000 pixels)"},
  };
  for (const Row& r : rows) {
    auto got = AvatarPNG(r.data);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(base::Is(got.error(), kErrImageTooLarge));
    EXPECT_EQ(got.error().Message(), r.text);
  }
  // 10000 x 5000 passes the area check: the PNG's claimed pixels are not
  // there, so decoding fails cleanly; the GIF's only frame is 4 x 4.
  auto big = AvatarPNG(pngClaiming(10000, 5000));
  ASSERT_FALSE(big.ok());
  EXPECT_TRUE(base::Is(big.error(), kErrNotImage)) << big.error().Message();
  EXPECT_TRUE(AvatarPNG(gifClaiming(10000, 5000)).ok());
}

TEST(AvatarPNG, NotAPicture) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
  const std::string bmp = std::string("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 14) + std::string(40, '\0');
  for (const std::string& d : {std::string(), svg, bmp, std::string("hello, world")}) {
    auto got = AvatarPNG(d);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(base::Is(got.error(), kErrNotImage));
    // The message has no decoder text behind it, because no decoder is chosen for an unknown type.
    EXPECT_EQ(got.error().Message(), "not a PNG, JPEG, GIF or WebP image");
  }
  // Zero dimensions and broken bodies fail with the decoder's text.
  auto zero = AvatarPNG(pngClaiming(0, 4));
  ASSERT_FALSE(zero.ok());
  EXPECT_TRUE(base::Is(zero.error(), kErrNotImage));
  EXPECT_TRUE(zero.error().Message().starts_with("not a PNG, JPEG, GIF or WebP image: "));
}

TEST(AvatarPNG, TruncatedAndCorruptedPicturesFailCleanly) {
  const std::string inputs[] = {png(quadrants(40, 30)), jpeg(quadrants(40, 30)), gif(40, 30, {0, 1}),
                                webp(quadrants(40, 30))};
  for (const std::string& full : inputs) {
    // Takes about 40 cuts per file, and the minimum step of 1 keeps the loop moving for files
    // under 40 bytes.
    for (std::size_t n = 1; n < full.size(); n += std::max<std::size_t>(1, full.size() / 40)) {
      auto got = AvatarPNG(full.substr(0, n));
      // A JPEG cut short decodes with grey where data is missing (libjpeg
      // warns and goes on); every other failure is "not an image".
      if (!got.ok()) {
        EXPECT_TRUE(base::Is(got.error(), kErrNotImage)) << got.error().Message();
      }
    }
    std::string flipped = full;
    // Damage starts a third of the way in and hits every seventh byte, leaving the signature
    // intact so that the decoder is reached. Decoding may still succeed; only the kind of error is
    // fixed.
    for (std::size_t i = full.size() / 3; i < full.size(); i += 7) flipped[i] = static_cast<char>(~flipped[i]);
    auto got = AvatarPNG(flipped);
    if (!got.ok()) {
      EXPECT_TRUE(base::Is(got.error(), kErrNotImage)) << got.error().Message();
    }
  }
}

TEST(Orient, LeavesOtherPicturesAlone) {
  RGBA wide = quadrants(4, 2);
  EXPECT_EQ(Orient(wide, 6).pixels, wide.pixels);
  RGBA sq = quadrants(4, 4);
  EXPECT_EQ(Orient(sq, 1).pixels, sq.pixels);
  EXPECT_EQ(Orient(sq, 9).pixels, sq.pixels);
  // Shows that 6 does change a square picture, so the equal results above come from the shape or
  // the orientation value.
  EXPECT_NE(Orient(sq, 6).pixels, sq.pixels);
}

TEST(ExifOrientation, MalformedBlocks) {
  EXPECT_EQ(ExifOrientation(""), 1);
  EXPECT_EQ(ExifOrientation("II*"), 1);
  EXPECT_EQ(ExifOrientation(std::string("XX\x2A\x00\x08\x00\x00\x00", 8)), 1);
  EXPECT_EQ(ExifOrientation(std::string("II\x2A\x00\x04\x00\x00\x00", 8)), 1);      // IFD inside the header
  // With this offset, adding the 2 bytes of the entry count in 32 bits would wrap round to 1 and
  // seem to be in range.
  EXPECT_EQ(ExifOrientation(std::string("II\x2A\x00\xFF\xFF\xFF\xFF", 8)), 1);      // IFD beyond the end
  EXPECT_EQ(ExifOrientation(std::string("II\x2A\x00\x08\x00\x00\x00\x05\x00", 10)), 1);  // entries cut off
  EXPECT_EQ(JPEGOrientation("\xFF\xD8\xFF\xE1\x00\x01"), 1);  // length below 2
  EXPECT_EQ(JPEGOrientation("\xFF\xD8\xFF\xDA\x00\x08"), 1);
}

}  // namespace
}  // namespace voxharbor::core
