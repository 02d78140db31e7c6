/*
 * Checks SanitizeFilename with a table of inputs and expected names, then its length limit with
 * names around 255 bytes.
 */
#include "client/core/files/file_name.h"

#include <gtest/gtest.h>

namespace voxharbor::core {
namespace {

TEST(SanitizeFilename, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The literal with \x01 is split before "c" because c is a hex digit and would otherwise become
  // part of the escape.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"C:\\Users\\ann\\report.pdf", "report.pdf"},
      {"/etc/passwd", "passwd"},
      {"dir/sub/", "sub"},
      {"", "file"},
      {"..", "file"},
      {".", "file"},
      {"///", "file"},
      {"\\\\", "file"},
      {"  spaced name.txt \t", "spaced name.txt"},
      {"a\"b\x01" "c\x7F.txt", "abc.txt"},
      {"zero\u200Bwidth\u202Eevil.txt", "zerowidthevil.txt"},
      {"bad\xFFutf8", "bad\uFFFDutf8"},
      {"\u00A0\u3000", "file"},
      {"gr\u00FC\u00DFe.txt", "gr\u00FC\u00DFe.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeFilename(c.in), c.want) << c.in;
}

TEST(SanitizeFilename, LongNamesAreCutAtACharacterBoundary) {
  EXPECT_EQ(SanitizeFilename(std::string(300, 'a')), std::string(255, 'a'));
  // 254 ASCII bytes and a two-byte letter would make 256: the letter goes.
  std::string name = std::string(254, 'a') + "\u00E4";
  EXPECT_EQ(SanitizeFilename(name), std::string(254, 'a'));
  // 253 ASCII bytes and the two-byte letter make exactly 255, so nothing is cut.
  std::string fits = std::string(253, 'a') + "\u00E4";
  EXPECT_EQ(SanitizeFilename(fits), fits);
}

}  // namespace
}  // namespace voxharbor::core
