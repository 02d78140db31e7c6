#include "base/mime_sniff.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace voxharbor::base {
namespace {

using namespace std::string_literals;

std::string Raw(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// A minimal "ftyp" box: size, "ftyp", major brand, minor version, brands.
std::string Ftyp(std::string major, std::initializer_list<std::string> brands) {
  std::string body = "ftyp" + major + Raw({0, 0, 0, 0});
  for (const auto& b : brands) body += b;
  std::uint32_t size = static_cast<std::uint32_t>(body.size() + 4);
  return Raw({int(size >> 24), int((size >> 16) & 0xFF), int((size >> 8) & 0xFF),
                int(size & 0xFF)}) +
         body;
}

// An MPEG-1 layer III frame header: 128 kbit/s, 44.1 kHz, no padding,
// giving frames of 144 * 128000 / 44100 = 417 bytes.
std::string Mp3Header(int padding = 0) { return Raw({0xFF, 0xFB, 0x90 | (padding << 1), 0x64}); }

struct Row {
  std::string name;
  std::string data;
  std::string want;
};

void RunRows(const std::vector<Row>& rows, SniffOptions options = {}) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SniffUnknown(row.data, options), row.want);
  }
}

TEST(MimeSniff, ScriptableSignatures) {
  RunRows({
      {"doctype", "<!DOCTYPE HTML>", "text/html"},
      {"doctype lower case", "<!doctype html><p>", "text/html"},
      {"doctype mixed with blank", "<!DocType Html >", "text/html"},
      {"html", "<html>", "text/html"},
      {"HTML with blank", "<HTML lang=en>", "text/html"},
      {"head", "<head>", "text/html"},
      {"script", "<script>", "text/html"},
      {"iframe", "<IFRAME src=x>", "text/html"},
      {"h1", "<h1>", "text/html"},
      {"div", "<div>", "text/html"},
      {"font", "<font>", "text/html"},
      {"table", "<table>", "text/html"},
      {"a", "<a href=x>", "text/html"},
      {"style", "<style>", "text/html"},
      {"title", "<title>", "text/html"},
      {"b", "<b>", "text/html"},
      {"body", "<body>", "text/html"},
      {"br", "<br>", "text/html"},
      {"p", "<p>", "text/html"},
      {"comment", "<!-- x -->", "text/html"},
      {"leading white space", " \t\n\x0C\r<html>", "text/html"},
      {"xml", "<?xml version=\"1.0\"?>", "text/xml"},
      {"xml after white space", "\n  <?xml version=\"1.0\"?>", "text/xml"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
  });
}

TEST(MimeSniff, ScriptableNearMisses) {
  RunRows({
      // A tag name must be followed by a blank or ">".
      {"no terminator", "<html", "text/plain"},
      {"other terminator", "<html/>", "text/plain"},
      {"longer tag", "<bold>", "text/plain"},
      {"h2 is not h1", "<h2>", "text/plain"},
      {"comment needs terminator", "<!--x-->", "text/plain"},
      // Only 09 0A 0C 0D 20 count as leading white space; 0B is binary.
      {"vertical tab", "\x0B<html>", "application/octet-stream"},
      {"text before tag", "x<html>", "text/plain"},
      {"xml is case sensitive", "<?XML version=\"1.0\"?>", "text/plain"},
      // PDF and PostScript allow no leading white space.
      {"pdf after blank", " %PDF-1.7", "text/plain"},
      {"postscript after blank", " %!PS-Adobe-3.0", "text/plain"},
      // The "<!DOCTYPE HTML" blank is matched exactly.
      {"doctype with tab", "<!DOCTYPE\tHTML>", "text/plain"},
  });
}

TEST(MimeSniff, NotScriptable) {
  SniffOptions opts;
  opts.scriptable = false;
  RunRows({
              {"html is text", "<html>", "text/plain"},
              {"xml is text", "<?xml version=\"1.0\"?>", "text/plain"},
              {"pdf is text", "%PDF-1.7", "text/plain"},
              {"postscript still matches", "%!PS-Adobe-3.0", "application/postscript"},
          },
          opts);
}

TEST(MimeSniff, TextSignatures) {
  RunRows({
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"utf-16be bom", Raw({0xFE, 0xFF, 0x00, 0x41}), "text/plain"},
      {"utf-16le bom", Raw({0xFF, 0xFE, 0x41, 0x00}), "text/plain"},
      {"utf-8 bom", Raw({0xEF, 0xBB, 0xBF, 0x00}), "text/plain"},
      {"utf-8 bom before html", "\xEF\xBB\xBF<html>", "text/plain"},
      // The BOM patterns are four bytes long: shorter input falls through
      // to the binary check (here: no binary bytes, so text).
      {"short utf-16le bom", Raw({0xFF, 0xFE}), "text/plain"},
  });
}

TEST(MimeSniff, ImageSignatures) {
  RunRows({
      {"ico", Raw({0, 0, 1, 0, 1, 0}), "image/x-icon"},
      {"cur", Raw({0, 0, 2, 0, 1, 0}), "image/x-icon"},
      {"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
      {"gif87a", "GIF87a\x01\x00", "image/gif"},
      {"gif89a", "GIF89a\x01\x00", "image/gif"},
      {"gif88a is not gif", "GIF88a", "text/plain"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"webp any size bytes", "RIFF\xFF\xFF\xFF\xFFWEBPVP8L"s, "image/webp"},
      {"riff webp without vp", "RIFF\x24\x00\x00\x00WEBPXX"s, "application/octet-stream"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"png cut short", "\x89PNG\r\n\x1A", "application/octet-stream"},
      {"jpeg", Raw({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}), "image/jpeg"},
      {"jpeg needs three bytes", Raw({0xFF, 0xD8}), "text/plain"},
  });
}

TEST(MimeSniff, AudioVideoSignatures) {
  RunRows({
      {"aiff", "FORM\x00\x00\x10\x00" "AIFF"s, "audio/aiff"},
      {"aifc is not aiff", "FORM\x00\x00\x10\x00" "AIFC"s, "application/octet-stream"},
      {"mp3 with id3", "ID3\x04\x00\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"ogg needs the zero byte", "OggS\x01"s, "application/octet-stream"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"midi other header length", "MThd\x00\x00\x00\x07"s, "application/octet-stream"},
      {"avi", "RIFF\x10\x00\x00\x00" "AVI LIST"s, "video/avi"},
      {"wave", "RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
  });
}

TEST(MimeSniff, MP4BoxRule) {
  RunRows({
      {"major brand mp42", Ftyp("mp42", {"isom"}), "video/mp4"},
      {"compatible brand mp41", Ftyp("isom", {"iso2", "mp41"}), "video/mp4"},
      {"no mp4 brand", Ftyp("qt  ", {"qt  "}), "application/octet-stream"},
      {"m4a brand is not mp4", Ftyp("M4A ", {"isom"}), "application/octet-stream"},
  });
  // The minor version (bytes 12 to 15) is never read as a brand.
  std::string minor = Ftyp("isom", {"avc1"});
  minor.replace(12, 3, "mp4");
  EXPECT_EQ(SniffUnknown(minor), "application/octet-stream");
  // A box size beyond the data, or not a multiple of 4, fails.
  std::string big = Ftyp("mp42", {});
  big[3] = static_cast<char>(big[3] + 4);
  EXPECT_EQ(SniffUnknown(big), "application/octet-stream");
  std::string odd = Ftyp("mp42", {}) + "xx";
  odd[3] = static_cast<char>(odd[3] + 2);
  EXPECT_EQ(SniffUnknown(odd), "application/octet-stream");
  // Fewer than 12 bytes never match.
  EXPECT_EQ(MatchAudioVideoType(Raw({0, 0, 0, 8}) + "ftypmp4"), "");
  // A brand beyond the first 512 bytes is not seen.
  std::string box = "ftypisom" + Raw({0, 0, 0, 0});
  for (int i = 0; i < 130; ++i) box += "iso2";
  box += "mp41";
  std::uint32_t size = static_cast<std::uint32_t>(box.size() + 4);
  std::string far = Raw({int(size >> 24), int((size >> 16) & 0xFF), int((size >> 8) & 0xFF),
               int(size & 0xFF)}) +
        box;
  EXPECT_EQ(SniffUnknown(far), "application/octet-stream");
  EXPECT_EQ(SniffUnknown(far.substr(0, 512)), "application/octet-stream");
}

TEST(MimeSniff, WebM) {
  std::string ebml = Raw({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7,
                            0x81, 0x01, 0x42, 0x82, 0x84});
  RunRows({
      {"webm doctype", ebml + "webm" + Raw({0x42, 0x87}), "video/webm"},
      {"matroska doctype", ebml + "matroska", "application/octet-stream"},
      {"zero padded doctype", ebml.substr(0, 15) + Raw({0x86, 0, 0}) + "webm", "video/webm"},
      {"two-byte size", ebml.substr(0, 15) + Raw({0x40, 0x04}) + "webm" + Raw({0xEC}), "video/webm"},
      // At least five bytes must follow the size field.
      {"value ends the data", ebml + "webm", "application/octet-stream"},
      {"one byte behind the value", ebml + "webm" + Raw({0x00}), "video/webm"},
      // A DocType candidate that holds something else does not end the search.
      {"second candidate", Raw({0x1A, 0x45, 0xDF, 0xA3, 0x42, 0x82, 0x81, 0x01, 0x42, 0x82, 0x84}) +
                               "webm" + Raw({0x42, 0x87}), "video/webm"},
      {"cut inside doctype", ebml + "web", "application/octet-stream"},
      {"cut after element id", ebml.substr(0, 15), "application/octet-stream"},
      {"no ebml magic", "\x1A\x45\xDF\xA4" + ebml.substr(4) + "webm", "application/octet-stream"},
  });
  // The DocType element must start within the first 38 bytes.
  std::string late = Raw({0x1A, 0x45, 0xDF, 0xA3}) + std::string(40, '\x01') +
                     Raw({0x42, 0x82, 0x84}) + "webm";
  EXPECT_EQ(SniffUnknown(late), "application/octet-stream");
}

TEST(MimeSniff, MP3WithoutID3) {
  std::string frame = Mp3Header() + std::string(417 - 4, '\0');
  EXPECT_EQ(SniffUnknown(frame + Mp3Header()), "audio/mpeg");
  // A padded frame is one byte longer.
  std::string padded = Mp3Header(1) + std::string(418 - 4, '\0');
  EXPECT_EQ(SniffUnknown(padded + Mp3Header()), "audio/mpeg");
  // The second header must sit exactly where the first frame ends.
  EXPECT_EQ(SniffUnknown(frame + "\0"s + Mp3Header()), "application/octet-stream");
  // A second header cut short, or beyond the sniffed 512 bytes.
  EXPECT_EQ(SniffUnknown(frame + Mp3Header().substr(0, 3)), "application/octet-stream");
  std::string slow = Raw({0xFF, 0xFB, 0x10, 0x64});  // 32 kbit/s: 104-byte frames
  EXPECT_EQ(SniffUnknown(slow + std::string(100, '\0') + slow), "audio/mpeg");
  std::string fast = Raw({0xFF, 0xFB, 0xE0, 0x64});  // 320 kbit/s: 1044-byte frames
  EXPECT_EQ(SniffUnknown(fast + std::string(1040, '\0') + fast), "application/octet-stream");
  // Layer II, reserved bit rate and reserved sample rate are refused.
  std::string layer2 = Raw({0xFF, 0xFD, 0x90, 0x64});
  EXPECT_EQ(MatchAudioVideoType(layer2 + std::string(413, '\0') + layer2), "");
  std::string badRate = Raw({0xFF, 0xFB, 0xF0, 0x64});
  EXPECT_EQ(MatchAudioVideoType(badRate + std::string(413, '\0') + badRate), "");
  std::string badFreq = Raw({0xFF, 0xFB, 0x9C, 0x64});
  EXPECT_EQ(MatchAudioVideoType(badFreq + std::string(413, '\0') + badFreq), "");
  // Free-format (bit rate index 0) gives a zero frame size: refused.
  std::string freeFormat = Raw({0xFF, 0xFB, 0x00, 0x64});
  EXPECT_EQ(MatchAudioVideoType(freeFormat + freeFormat), "");
}

TEST(MimeSniff, Fonts) {
  std::string eot = std::string(34, '\x07') + "LP" + std::string(10, '\0');
  struct FontRow {
    std::string name, data, want;
  } rows[] = {
      {"eot", eot, "application/vnd.ms-fontobject"},
      {"ttf", Raw({0, 1, 0, 0, 0, 0x10}), "font/ttf"},
      {"otf", "OTTO\x00\x10"s, "font/otf"},
      {"ttc", "ttcf\x00\x01"s, "font/collection"},
      {"woff", "wOFF\x00\x01"s, "font/woff"},
      {"woff2", "wOF2\x00\x01"s, "font/woff2"},
  };
  SniffOptions withFonts;
  withFonts.fonts = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MatchFontType(row.data), row.want);
    EXPECT_EQ(SniffUnknown(row.data, withFonts), row.want);
    // Not part of the rules for an unknown type.
    EXPECT_NE(SniffUnknown(row.data), row.want);
  }
  EXPECT_EQ(MatchFontType(std::string(34, '\0') + "L"), "");
}

TEST(MimeSniff, Archives) {
  RunRows({
      {"gzip", Raw({0x1F, 0x8B, 0x08, 0x00}), "application/x-gzip"},
      {"gzip other method", Raw({0x1F, 0x8B, 0x07, 0x00}), "application/octet-stream"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"empty zip is not zip", "PK\x05\x06"s, "application/octet-stream"},
      {"rar", "Rar!\x1A\x07\x00\x01"s, "application/x-rar-compressed"},
      {"rar with a blank", "Rar \x1A\x07\x00\x01"s, "application/octet-stream"},
      {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/octet-stream"},
  });
}

TEST(MimeSniff, TextOrBinary) {
  RunRows({
      {"empty", "", "text/plain"},
      {"ascii", "hello, world\n", "text/plain"},
      {"utf-8", "gr\xC3\xBC\xC3\x9F dich", "text/plain"},
      {"escape and tab are text", "\x1B[1m\tx\r\n\x0C", "text/plain"},
      {"nul", "abc\0def"s, "application/octet-stream"},
      {"0x08", "abc\x08", "application/octet-stream"},
      {"0x0B", "abc\x0B", "application/octet-stream"},
      {"0x0E", "abc\x0E", "application/octet-stream"},
      {"0x1A", "abc\x1A", "application/octet-stream"},
      {"0x1C", "abc\x1C", "application/octet-stream"},
      {"0x1F", "abc\x1F", "application/octet-stream"},
  });
  // Only the first 512 bytes count.
  EXPECT_EQ(SniffUnknown(std::string(512, 'a') + "\0"s), "text/plain");
  EXPECT_EQ(SniffUnknown(std::string(511, 'a') + "\0"s), "application/octet-stream");
}

TEST(MimeSniff, Order) {
  // Image signatures come before audio/video, which come before archives,
  // and every signature wins over the text rule.
  EXPECT_EQ(SniffUnknown("GIF89a<html>"), "image/gif");
  EXPECT_EQ(SniffUnknown("ID3 only text"), "audio/mpeg");
  EXPECT_EQ(SniffUnknown("BM is also a text start"), "image/bmp");
  // HTML is checked first.
  EXPECT_EQ(SniffUnknown("<html>\0"s), "text/html");
}

TEST(MimeSniff, GroupsAlone) {
  EXPECT_EQ(MatchImageType("\x89PNG\r\n\x1A\n"), "image/png");
  EXPECT_EQ(MatchImageType("<html>"), "");
  EXPECT_EQ(MatchArchiveType("PK\x03\x04"), "application/zip");
  EXPECT_EQ(MatchArchiveType("\x89PNG\r\n\x1A\n"), "");
  EXPECT_TRUE(HasBinaryData("\x01"));
  EXPECT_FALSE(HasBinaryData("\x1B\x7F\x80"));
}


// Every prefix of every signature, and random bytes behind the signatures'
// first bytes: never a read out of bounds (the sanitizer build checks),
// never an empty answer, and bytes after the first 512 never change it.
TEST(MimeSniff, PrefixesAndRandomDataAreSafe) {
  std::vector<std::string> seeds = {
      "<!DOCTYPE HTML>", "<?xml ", "%PDF-", "%!PS-Adobe-", "\x89PNG\r\n\x1A\n",
      "RIFF\x00\x00\x00\x00WEBPVP8"s, "FORM\x00\x00\x00\x00" "AIFF"s,
      Ftyp("isom", {"iso2", "mp41"}), Mp3Header() + std::string(413, '\0') + Mp3Header(),
      Raw({0x1A, 0x45, 0xDF, 0xA3, 0x42, 0x82, 0x88}) + "\0\0\0\0webm"s,
      std::string(34, '\0') + "LP", "Rar!\x1A\x07\x00"s};
  SniffOptions all;
  all.fonts = true;
  for (const auto& seed : seeds) {
    for (std::size_t n = 0; n <= seed.size(); ++n) {
      EXPECT_FALSE(SniffUnknown(seed.substr(0, n), all).empty());
    }
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> len(0, 700);
  for (int i = 0; i < 3000; ++i) {
    std::string data = seeds[i % seeds.size()].substr(0, 4);
    std::size_t n = len(rng);
    for (std::size_t j = 0; j < n; ++j) data.push_back(static_cast<char>(byte(rng)));
    std::string got = SniffUnknown(data, all);
    ASSERT_FALSE(got.empty());
    if (data.size() > kSniffLength) {
      EXPECT_EQ(SniffUnknown(data.substr(0, kSniffLength) + "\0\1junk"s, all), got);
    }
  }
  // Two of the seeds are whole signatures: a padded WebM DocType and two
  // MP3 frames.
  EXPECT_EQ(SniffUnknown(seeds[9]), "video/webm");
  EXPECT_EQ(SniffUnknown(seeds[8]), "audio/mpeg");
}

}  // namespace
}  // namespace voxharbor::base
