/*
 * Turns the bytes of a PNG, JPEG, GIF or WebP picture into a square PNG avatar. The content picks
 * the decoder, the header's size is checked before pixel memory is allocated, and each decoder
 * delivers the same tightly packed 8-bit RGBA. The centred square is then scaled down, turned as a
 * JPEG's Exif data says, and encoded. Failures come back as error values; libjpeg and libpng
 * report theirs by longjmp, which dictates where objects with destructors may live.
 */
#include "client/core/files/avatar_image.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wshadow"
#endif
#include <stb/stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "base/c_handle.h"
#include "base/mime_sniff.h"

namespace voxharbor::core {

namespace {

constexpr std::size_t kMiB = 1u << 20;

// Adds the decoder's reason to the text while keeping kErrNotImage as the wrapped error, so
// callers can still tell the kind.
base::Error notImage(const std::string& why) {
  return base::WrapText(kErrNotImage.Message() + ": " + why, kErrNotImage);
}

// Size is the header's picture size.
struct Size {
  // 64 bits wide because areaCheck multiplies the sides: a JPEG header may say 65535 x 65535,
  // whose product does not fit a signed 32-bit int.
  int64_t w = 0;
  int64_t h = 0;
};

// ---- PNG (libpng's simplified interface) ----

struct PNGImage {
  png_image img{};
  // libpng's simplified interface wants the struct zeroed and its version set before the first
  // call. The destructor releases the read state on whichever path the decoder returns.
  PNGImage() { img.version = PNG_IMAGE_VERSION; }
  ~PNGImage() { png_image_free(&img); }
};

// Reads the header only. The state stays in p for pngDecode and still refers to data, so both must
// live until the decode is done.
base::Result<Size> pngSize(std::string_view data, PNGImage& p) {
  if (!png_image_begin_read_from_memory(&p.img, data.data(), data.size())) {
    return notImage(p.img.message);
  }
  return Size{p.img.width, p.img.height};
}

base::Result<RGBA> pngDecode(PNGImage& p) {
  // Asking for RGBA makes libpng convert palette, grey and 16-bit pictures itself. It must be set
  // before PNG_IMAGE_SIZE, which computes the buffer size from the format.
  p.img.format = PNG_FORMAT_RGBA;
  RGBA out;
  out.width = static_cast<int>(p.img.width);
  out.height = static_cast<int>(p.img.height);
  out.pixels.resize(PNG_IMAGE_SIZE(p.img));
  if (!png_image_finish_read(&p.img, nullptr, out.pixels.data(), 0, nullptr)) {
    return notImage(p.img.message);
  }
  return out;
}

// ---- JPEG (libjpeg-turbo) ----
// libjpeg reports errors through longjmp; the functions below keep no
// object with a destructor alive between setjmp and a possible longjmp.

struct JPEGError {
  // Must stay the first member: jpegFail gets a pointer to mgr and casts it back to the whole
  // struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would exit the process. libjpeg does not expect
// error_exit to return, so this formats the text for the caller and jumps to the latest setjmp.
void jpegFail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JPEGError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  std::longjmp(e->jump, 1);
}

// Drops warnings and trace messages, which would otherwise go to stderr; a warning alone does not
// fail the decode.
void jpegQuiet(j_common_ptr, int) {}

// Lives in DecodePicture's frame, outside the helpers that set the jump, so a longjmp never skips
// its destructor. `made` keeps the destructor from destroying a decoder that was not created.
struct JPEGDecoder {
  jpeg_decompress_struct cinfo{};
  JPEGError err{};
  bool made = false;
  ~JPEGDecoder() {
    if (made) jpeg_destroy_decompress(&cinfo);
  }
};

// jpegStart reads the header; false with err.text on failure.
bool jpegStart(JPEGDecoder& d, std::string_view data) {
  d.cinfo.err = jpeg_std_error(&d.err.mgr);
  d.err.mgr.error_exit = jpegFail;
  d.err.mgr.emit_message = jpegQuiet;
  // Set before the create call, since that call can already report an error through err.
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.made = true;
  // libjpeg reads from data in place and makes no copy, so data must outlive the decoder's last
  // read in jpegFinish.
  jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(data.data()),
               static_cast<unsigned long>(data.size()));
  jpeg_read_header(&d.cinfo, TRUE);
  return true;
}

// jpegScale picks the decoder's scale (1/1, 1/2, 1/4 or 1/8) that keeps the
// shorter side at least minSide, and works out the output size.
bool jpegScale(JPEGDecoder& d, int minSide) {
  // Each helper sets the jump anew: the buffer filled by an earlier helper is invalid once that
  // helper has returned.
  if (setjmp(d.err.jump)) return false;
  // Four bytes per pixel with opaque alpha, the layout the other decoders deliver.
  d.cinfo.out_color_space = JCS_EXT_RGBA;
  const auto shorter = std::min(d.cinfo.image_width, d.cinfo.image_height);
  d.cinfo.scale_num = 1;
  d.cinfo.scale_denom = 1;
  // Tries the strongest reduction first. With a shorter side of 3000 and minSide 512, 3000/8 = 375
  // is too small and 3000/4 = 750 is enough, so the scale is 1/4. If none fits, or minSide is 0,
  // the picture is decoded at full size.
  for (unsigned denom = 8; minSide > 0 && denom > 1; denom /= 2) {
    if (shorter / denom >= static_cast<unsigned>(minSide)) {
      d.cinfo.scale_denom = denom;
      break;
    }
  }
  jpeg_calc_output_dimensions(&d.cinfo);
  return true;
}

// jpegFinish decodes into out (already sized output width * height * 4).
bool jpegFinish(JPEGDecoder& d, unsigned char* out, std::size_t stride) {
  if (setjmp(d.err.jump)) return false;
  jpeg_start_decompress(&d.cinfo);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    // libjpeg advances output_scanline itself, so the row pointer is worked out afresh for each
    // line.
    JSAMPROW row = out + static_cast<std::size_t>(d.cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

// ---- GIF (giflib), first frame only ----

struct GIFReader {
  std::string_view data;
  std::size_t off = 0;
};

// giflib's input callback. It hands out at most what is left, so off never passes the end and the
// subtraction cannot wrap: with 10 bytes left, a request for 16 returns 10, and giflib sees a
// short read.
int gifRead(GifFileType* f, GifByteType* buf, int n) {
  auto* r = static_cast<GIFReader*>(f->UserData);
  std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), r->data.size() - r->off);
  std::memcpy(buf, r->data.data() + r->off, k);
  r->off += k;
  return static_cast<int>(k);
}

struct GIFFile {
  GifFileType* f = nullptr;
  ~GIFFile() {
    if (f) DGifCloseFile(f, nullptr);
  }
};

std::string gifError(int code) {
  const char* s = GifErrorString(code);
  // GifErrorString returns null for codes it does not know.
  return s ? std::string("gif: ") + s : "gif: decoding failed";
}

// Walks the records up to the first image and returns that frame alone; its offset within the
// logical screen is not applied. Extensions on the way are read for the transparent colour index.
base::Result<RGBA> gifDecode(GifFileType* f) {
  // -1 matches no pixel, since indices run from 0 to 255.
  int transparent = -1;
  for (;;) {
    GifRecordType rt;
    if (DGifGetRecordType(f, &rt) == GIF_ERROR) return notImage(gifError(f->Error));
    if (rt == TERMINATE_RECORD_TYPE) return notImage("gif: no image in the file");
    if (rt == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(f, &code, &ext) == GIF_ERROR) return notImage(gifError(f->Error));
      // giflib puts the block's length in ext[0] and the content after it; a graphics control
      // block has four bytes of content. If several come before the frame, the last one that
      // parses counts.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read, up to the null that ends them, or the next record
      // type would be read from the middle of the extension.
      while (ext) {
        if (DGifGetExtensionNext(f, &ext) == GIF_ERROR) return notImage(gifError(f->Error));
      }
      continue;
    }
    if (rt != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(f) == GIF_ERROR) return notImage(gifError(f->Error));
    const GifImageDesc& desc = f->Image;
    const int w = desc.Width;
    const int h = desc.Height;
    if (w <= 0 || h <= 0) return notImage("gif: empty frame");
    // The frame carries its own size, which may differ from the logical screen that DecodePicture
    // checked, so it is checked again before the buffers are allocated.
    if (int64_t{w} * h > kMaxAvatarPixels) {
      return base::WrapText(kErrImageTooLarge.Message() + " (" + std::to_string(w) + "x" +
                                std::to_string(h) + " pixels)",
                            kErrImageTooLarge);
    }
    // A frame's own colour table takes precedence over the file's global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : f->SColorMap;
    if (!map) return notImage("gif: no color table");
    // One palette index per pixel; the colours are filled in once all rows are read.
    std::string idx(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), '\0');
    auto* px = reinterpret_cast<GifPixelType*>(idx.data());
    if (desc.Interlace) {
      // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4, then
      // 2, 6, then 1, 3, 5, 7, 9; each row is written straight to its final place.
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < h; y += kStep[pass]) {
          if (DGifGetLine(f, px + static_cast<std::size_t>(y) * w, w) == GIF_ERROR) {
            return notImage(gifError(f->Error));
          }
        }
      }
    } else {
      for (int y = 0; y < h; ++y) {
        if (DGifGetLine(f, px + static_cast<std::size_t>(y) * w, w) == GIF_ERROR) {
          return notImage(gifError(f->Error));
        }
      }
    }
    RGBA out;
    out.width = w;
    out.height = h;
    out.pixels.resize(idx.size() * 4);
    for (std::size_t i = 0; i < idx.size(); ++i) {
      int c = static_cast<unsigned char>(idx[i]);
      unsigned char* o = reinterpret_cast<unsigned char*>(&out.pixels[i * 4]);
      // Tested before the range check, so a transparent index may lie outside the colour table.
      if (c == transparent) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      // Pixel data can name an index beyond a short table; without this check the lookup would
      // read past its end.
      if (c >= map->ColorCount) return notImage("gif: color index out of range");
      o[0] = map->Colors[c].Red;
      o[1] = map->Colors[c].Green;
      o[2] = map->Colors[c].Blue;
      o[3] = 255;
    }
    return out;
  }
}

// ---- PNG output ----

base::Error areaCheck(Size s) {
  // Zero and negative sides are ruled out first, so the product below is that of two positive
  // numbers. The limit is on the area, not on either side.
  if (s.w <= 0 || s.h <= 0) return notImage("zero width or height");
  if (s.w * s.h > kMaxAvatarPixels) {
    return base::WrapText(kErrImageTooLarge.Message() + " (" + std::to_string(s.w) + "x" +
                              std::to_string(s.h) + " pixels)",
                          kErrImageTooLarge);
  }
  return {};
}

void putPNG(png_structp png, png_bytep data, png_size_t n) {
  // The pointer is the string that EncodePNG registered with png_set_write_fn.
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}
// A string has nothing to flush, yet the function is needed: given null, libpng would use its
// default, which treats the registered pointer as a FILE.
void flushPNG(png_structp) {}

}  // namespace

// Trusts the given type to pick the decoder and returns the pixels as stored, without applying any
// orientation. Only JPEG uses minSide, so only there can the result be smaller than the header
// says.
base::Result<RGBA> DecodePicture(std::string_view data, std::string_view type, int minSide) {
  if (type == "image/png") {
    PNGImage p;
    auto size = pngSize(data, p);
    if (!size.ok()) return size.error();
    if (base::Error err = areaCheck(*size)) return err;
    return pngDecode(p);
  }
  if (type == "image/jpeg") {
    JPEGDecoder d;
    if (!jpegStart(d, data)) return notImage(d.err.text);
    // Checks the full size from the header, before scaling, so a huge picture is refused even if
    // it would be decoded at 1/8.
    if (base::Error err = areaCheck({d.cinfo.image_width, d.cinfo.image_height})) return err;
    if (!jpegScale(d, minSide)) return notImage(d.err.text);
    RGBA out;
    out.width = static_cast<int>(d.cinfo.output_width);
    out.height = static_cast<int>(d.cinfo.output_height);
    // Allocated here rather than in jpegFinish, so that a longjmp there does not jump over the
    // buffer's construction or destruction.
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    if (!jpegFinish(d, reinterpret_cast<unsigned char*>(out.pixels.data()),
                    static_cast<std::size_t>(out.width) * 4)) {
      return notImage(d.err.text);
    }
    return out;
  }
  if (type == "image/gif") {
    // giflib keeps a pointer to reader, so reader is declared first and outlives g.
    GIFReader reader{data, 0};
    int code = 0;
    GIFFile g;
    g.f = DGifOpen(&reader, gifRead, &code);
    if (!g.f) return notImage(gifError(code));
    // This is the logical screen; gifDecode checks the frame itself.
    if (base::Error err = areaCheck({g.f->SWidth, g.f->SHeight})) return err;
    return gifDecode(g.f);
  }
  if (type == "image/webp") {
    int w = 0;
    int h = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // Parses the header only, so the area is known before libwebp allocates the pixels.
    if (!WebPGetInfo(bytes, data.size(), &w, &h)) return notImage("webp: invalid header");
    if (base::Error err = areaCheck({w, h})) return err;
    int dw = 0;
    int dh = 0;
    // libwebp allocates this buffer; the handle gives it back with WebPFree after the pixels are
    // copied into out.
    base::CHandle<uint8_t, WebPFree> px(WebPDecodeRGBA(bytes, data.size(), &dw, &dh));
    if (!px) return notImage("webp: decoding failed");
    RGBA out;
    out.width = dw;
    out.height = dh;
    out.pixels.assign(reinterpret_cast<const char*>(px.get()), static_cast<std::size_t>(dw) * dh * 4);
    return out;
  }
  return kErrNotImage;
}

// Expects pixels to hold width * height * 4 bytes without padding between rows, the layout
// DecodePicture returns.
base::Result<std::string> EncodePNG(const RGBA& img) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return base::NewError("png: out of memory");
  png_infop info = png_create_info_struct(png);
  std::string out;
  // libpng reports errors by longjmp; nothing with a destructor is made
  // between here and the end but out, which outlives the jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return base::NewError("png: encoding failed");
  }
  png_set_write_fn(png, &out, putPNG, flushPNG);
  // The strongest compression: slower, but it keeps the PNG small.
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.height; ++y) {
    auto* row = reinterpret_cast<png_bytep>(const_cast<char*>(img.pixels.data())) +
                static_cast<std::size_t>(y) * img.width * 4;
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Takes the TIFF block that follows the Exif signature; offsets in it count from its first byte.
// Whatever is malformed, absent or out of range gives 1, the upright orientation.
int ExifOrientation(std::string_view t) {
  if (t.size() < 8) return 1;
  auto b = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(t[i])); };
  bool little;
  // "II" and 42 mean little-endian, "MM" and 42 big-endian; every later number is read in that
  // order.
  if (b(0) == 0x49 && b(1) == 0x49 && b(2) == 0x2A && b(3) == 0x00) {
    little = true;
  } else if (b(0) == 0x4D && b(1) == 0x4D && b(2) == 0x00 && b(3) == 0x2A) {
    little = false;
  } else {
    return 1;
  }
  // These readers do not check bounds, so each use below needs its range proven first. The bytes
  // 01 12 read as 0x0112 in big-endian order and as 0x1201 in little-endian order.
  auto u16 = [&](std::size_t i) { return little ? b(i) | b(i + 1) << 8 : b(i) << 8 | b(i + 1); };
  auto u32 = [&](std::size_t i) {
    return little ? b(i) | b(i + 1) << 8 | b(i + 2) << 16 | b(i + 3) << 24
                  : b(i) << 24 | b(i + 1) << 16 | b(i + 2) << 8 | b(i + 3);
  };
  // 64 bits wide, so that ifd + 2 cannot wrap for an offset near the 32-bit limit. An offset below
  // 8 would point into the header itself.
  const uint64_t ifd = u32(4);
  if (ifd < 8 || ifd + 2 > t.size()) return 1;
  const uint32_t count = u16(ifd);
  std::size_t at = ifd + 2;
  // An entry has 12 bytes: tag (2), type (2), count (4) and value (4). The loop also stops at the
  // end of the data, whatever count claims.
  for (uint32_t i = 0; i < count && at + 12 <= t.size(); ++i, at += 12) {
    if (u16(at) != 0x0112) continue;
    if (u16(at + 2) != 3) return 1;  // the tag must be a SHORT
    // A SHORT sits in the first two bytes of the value field in either byte order: big-endian 00
    // 06 00 00 gives 6.
    uint32_t v = u16(at + 8);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
  }
  return 1;
}

// Steps from marker to marker after the start-of-image marker until it meets the Exif segment. It
// stops with 1 at the first scan, at the end of the image or at broken structure.
int JPEGOrientation(std::string_view d) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(d[i]); };
  if (d.size() < 4 || b(0) != 0xFF || b(1) != 0xD8) return 1;
  std::size_t pos = 2;
  while (pos + 4 <= d.size()) {
    if (b(pos) != 0xFF) break;
    const unsigned char m = b(pos + 1);
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      pos += 2;  // a marker without length
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return 1;  // end of image, start of scan
    if (m == 0xFF) {
      pos += 1;  // fill byte
      continue;
    }
    // The length is big-endian and counts its own two bytes but not the marker: at pos 2 with a
    // length of 16, the next marker is at 20.
    const std::size_t len = static_cast<std::size_t>(b(pos + 2)) << 8 | b(pos + 3);
    if (len < 2) break;
    const std::size_t end = pos + 2 + len;
    if (end > d.size()) break;
    // Other data, such as XMP, also uses this marker, so the signature is compared. The explicit 6
    // keeps the two zero bytes that a plain literal would lose. The TIFF block starts after
    // marker, length and signature (2 + 2 + 6) and has len - 8 bytes.
    if (m == 0xE1 && len >= 8 && d.substr(pos + 4, 6) == std::string_view("Exif\0\0", 6)) {
      return ExifOrientation(d.substr(pos + 10, len - 8));
    }
    pos = end;
  }
  return 1;
}

// Handles square pictures only, because orientations 5 to 8 swap width and height; others are
// returned unchanged, as is a value outside 2 to 8. Each target pixel fetches its source: for 6,
// target (0, 0) takes source (0, n - 1), so the bottom left corner moves to the top left, a
// clockwise quarter turn.
RGBA Orient(const RGBA& img, int o) {
  if (o < 2 || o > 8 || img.width != img.height) return img;
  const int n = img.width;
  RGBA out = img;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      int sx = x;
      int sy = y;
      switch (o) {
        case 2: sx = n - 1 - x; sy = y; break;
        case 3: sx = n - 1 - x; sy = n - 1 - y; break;
        case 4: sx = x; sy = n - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = n - 1 - x; break;
        case 7: sx = n - 1 - y; sy = n - 1 - x; break;
        case 8: sx = n - 1 - y; sy = x; break;
      }
      std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * n + x) * 4],
                  &img.pixels[(static_cast<std::size_t>(sy) * n + sx) * 4], 4);
    }
  }
  return out;
}

base::Result<std::string> AvatarPNG(std::string_view data) {
  if (data.empty()) return kErrNotImage;
  if (data.size() > kMaxAvatarInput) {
    return base::WrapText(kErrImageTooLarge.Message() + " (" + std::to_string(data.size() / kMiB) +
                              " MiB, max " + std::to_string(kMaxAvatarInput / kMiB) + " MiB)",
                          kErrImageTooLarge);
  }
  // The sniffed kind, never the name, chooses the decoder.
  const std::string type = base::MatchImageType(data.substr(0, base::kSniffLength));
  if (type != "image/png" && type != "image/jpeg" && type != "image/gif" && type != "image/webp") {
    return kErrNotImage;
  }
  // Catmull-Rom then scales down from at least twice the avatar's side.
  auto img = DecodePicture(data, type, 2 * kAvatarSide);
  if (!img.ok()) return img.error();
  // The largest centred square: 400 x 300 gives side 300, left 50 and top 0.
  const int side = std::min(img->width, img->height);
  if (side <= 0) return kErrNotImage;
  const int left = (img->width - side) / 2;
  const int top = (img->height - side) / 2;
  const std::size_t stride = static_cast<std::size_t>(img->width) * 4;
  // Points at the square's first pixel inside img. No cropped copy is made: the scaler reads side
  // pixels per row and steps by the full picture's stride.
  const auto* src = reinterpret_cast<const unsigned char*>(img->pixels.data()) +
                    static_cast<std::size_t>(top) * stride + static_cast<std::size_t>(left) * 4;
  RGBA out;
  out.width = kAvatarSide;
  out.height = kAvatarSide;
  out.pixels.resize(static_cast<std::size_t>(kAvatarSide) * kAvatarSide * 4);
  // Catmull-Rom on non-premultiplied RGBA: the scaler weights colour by
  // alpha, so transparent pixels do not darken their neighbours.
  if (!stbir_resize_uint8_generic(src, side, side, static_cast<int>(stride),
                                  reinterpret_cast<unsigned char*>(out.pixels.data()), kAvatarSide,
                                  kAvatarSide, kAvatarSide * 4, 4, 3, 0, STBIR_EDGE_CLAMP,
                                  STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr)) {
    return base::NewError("avatar: scaling failed");
  }
  // From here on src dangles and must not be used.
  img = base::Result<RGBA>(RGBA{});  // the full picture is no longer needed
  // Decoding drops the Exif data, so the orientation is read from the original bytes. Turning
  // after the scaling moves only the avatar's few pixels and meets Orient's need for a square; a
  // centred square covers the same part of the picture either way, but for the rounding of an odd
  // margin.
  if (type == "image/jpeg") out = Orient(out, JPEGOrientation(data));
  return EncodePNG(out);
}

}  // namespace voxharbor::core
