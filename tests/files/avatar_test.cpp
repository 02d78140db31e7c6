// Avatars end to end: the picture becomes a 128x128 PNG uploaded as
// "avatar.png", announced with "self.update", and the own user record
// follows; clearing sends an empty avatar.
#include <gtest/gtest.h>

#include "client/core/files/avatar_image.h"
#include "tests/files/files_harness.h"

namespace voxharbor::core::testing {
namespace {

std::string picture(int w, int h) {
  RGBA img{w, h, std::string(static_cast<std::size_t>(w) * h * 4, '\x7F')};
  auto png = EncodePNG(img);
  EXPECT_TRUE(png.ok());
  return png.ok() ? *png : std::string();
}

// noise: a picture that no compressor can shrink much.
std::string noise(int side) {
  RGBA img{side, side, std::string(static_cast<std::size_t>(side) * side * 4, '\0')};
  uint32_t x = 12345;
  for (char& c : img.pixels) {
    // A linear congruential generator with a fixed seed, so each run gets the same picture. Only
    // the top byte is used, because the low bits of such a generator repeat after short periods.
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  auto png = EncodePNG(img);
  EXPECT_TRUE(png.ok());
  return png.ok() ? *png : std::string();
}

std::string ownAvatar(Client& c) {
  State st = c.GetState();
  for (const auto& u : st.Users) {
    if (u.user.Session == 5) return u.user.AvatarID;
  }
  // Tells a missing user record from a cleared avatar, which reads as "".
  return "?";
}

TEST(Avatar, SetUploadsAPNGAndAnnouncesIt) {
  FilesHarnessOptions o;
  // The harness default of 1000 bytes could refuse the PNG; 1 MiB keeps that limit out of this
  // test.
  o.maxUpload = 1 << 20;
  FilesHarness f(o);
  ASSERT_TRUE(f.side);
  // Neither the .jpg path nor the 300x200 shape may show in the upload checked below.
  ASSERT_FALSE(f.client().SetAvatar("/home/ann/me.jpg", picture(300, 200)));
  auto req = f.files->Requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.Header("x-filename"), "avatar.png");
  EXPECT_EQ(req.Header("content-type"), "image/png");
  auto img = DecodePicture(req.body, "image/png");
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->width, 128);
  EXPECT_EQ(img->height, 128);
  // ServerSide stores an update before it replies, so no wait is needed once SetAvatar has its
  // reply. The assert is fatal because element 0 is read next.
  ASSERT_EQ(f.side->SelfUpdates().size(), 1u);
  EXPECT_EQ(Parse(f.side->SelfUpdates()[0]), Parse(R"({"avatar":"f1"})"));
  EXPECT_EQ(ownAvatar(f.client()), "f1");
  EXPECT_GT(f.h.capture->Count("avatar set"), 0u);

  ASSERT_FALSE(f.client().ClearAvatar());
  ASSERT_EQ(f.side->SelfUpdates().size(), 2u);
  EXPECT_EQ(Parse(f.side->SelfUpdates()[1]), Parse(R"({"avatar":""})"));
  EXPECT_EQ(ownAvatar(f.client()), "");
}

TEST(Avatar, BadPicturesFailBeforeAnyRequest) {
  FilesHarness f;
  ASSERT_TRUE(f.side);
  EXPECT_TRUE(base::Is(f.client().SetAvatar("x.png", "not a picture"), kErrNotImage));
  // One byte over 16 MiB (16777217). Zeros are no picture either, so kErrImageTooLarge shows that
  // the size is checked before decoding.
  EXPECT_TRUE(base::Is(f.client().SetAvatar("x.png", std::string((16 << 20) + 1, '\0')), kErrImageTooLarge));
  // The PNG is larger than this server's 1000-byte upload limit.
  base::Error tooBig = f.client().SetAvatar("x.png", noise(128));
  ASSERT_TRUE(base::As<proto::Error>(tooBig)) << tooBig.Message();
  EXPECT_EQ(base::As<proto::Error>(tooBig)->Code, "invalid");
  EXPECT_TRUE(f.files->Requests().empty());
  EXPECT_TRUE(f.side->SelfUpdates().empty());
  f.client().Disconnect();
  EXPECT_TRUE(base::Is(f.client().ClearAvatar(), kErrNotConnected));
  // The picture is valid, so the missing link is the only reason left to fail.
  EXPECT_TRUE(base::Is(f.client().SetAvatar("x.png", picture(8, 8)), kErrNotConnected));
}

}  // namespace
}  // namespace voxharbor::core::testing
