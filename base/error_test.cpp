/*
 * Checks that errors are matched by identity or kind through wraps and joins, that null errors
 * mean success, and that a Result without a value never reads as a success. Two local kinds help:
 * one carries a stage name and an optional cause, the other claims to equal a fixed error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace voxharbor::base {
namespace {

const Error kErrFixed = NewError("fixed failure");
const Error kErrOther = NewError("fixed failure");  // same text, other value

struct StageError : ErrorBase {
  explicit StageError(std::string s, Error c = {}) : stage(std::move(s)), cause(std::move(c)) {}
  std::string Message() const override { return "stage " + stage; }
  std::vector<Error> Causes() const override {
    // A null cause is left out of the list, so a stage without one is a leaf.
    return cause ? std::vector<Error>{cause} : std::vector<Error>{};
  }
  std::string stage;
  Error cause;
};

// A kind that declares itself equal to kErrFixed, as a Go Is method would.
struct AliasError : ErrorBase {
  std::string Message() const override { return "alias"; }
  bool IsTarget(const Error& t) const override { return t == kErrFixed; }
};

TEST(ErrorTest, NullErrorIsSuccess) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.Message(), "");
  EXPECT_FALSE(Wrap("outer", none)) << "wrapping success stays success";
  EXPECT_FALSE(Join({Error(), Error()}));
  EXPECT_TRUE(Is(none, Error()));
  EXPECT_FALSE(Is(kErrFixed, Error()));
}

TEST(ErrorTest, WrapTextsAndIdentity) {
  Error e = Wrap("dial", Wrap("tls", kErrFixed));
  EXPECT_EQ(e.Message(), "dial: tls: fixed failure");
  EXPECT_TRUE(Is(e, kErrFixed));
  EXPECT_FALSE(Is(e, kErrOther)) << "identity, not text";
  Error copy = kErrFixed;
  EXPECT_TRUE(Is(copy, kErrFixed));

  Error custom = WrapText("server stopped (fixed failure here)", kErrFixed);
  EXPECT_EQ(custom.Message(), "server stopped (fixed failure here)");
  EXPECT_TRUE(Is(custom, kErrFixed));
}

TEST(ErrorTest, JoinKeepsEveryCause) {
  Error a = NewError("a");
  // The null in the middle is skipped, which leaves two lines of text with no blank one between
  // them.
  Error j = Join({a, Error(), Wrap("b", kErrFixed)});
  EXPECT_EQ(j.Message(), "a\nb: fixed failure");
  EXPECT_TRUE(Is(j, a));
  EXPECT_TRUE(Is(j, kErrFixed));
  EXPECT_TRUE(Is(Wrap("outer", j), kErrFixed)) << "joins inside wraps are searched";
  EXPECT_FALSE(Is(j, kErrOther));
}

TEST(ErrorTest, AsFindsKindsInOrder) {
  Error inner = MakeError<StageError>("inner");
  Error outer = MakeError<StageError>("outer", Wrap("ctx", inner));
  Error e = Join({NewError("plain"), Wrap("w", outer)});
  // The search goes through plain, then w, then the outer stage, and stops there; the inner stage
  // lies below it and is not reached.
  const StageError* hit = As<StageError>(e);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->stage, "outer");
  EXPECT_EQ(As<StageError>(kErrFixed), nullptr);
  EXPECT_EQ(As<StageError>(Error()), nullptr);
}

TEST(ErrorTest, KindCanDeclareEquality) {
  Error e = Wrap("x", MakeError<AliasError>());
  // The alias is another object than kErrFixed, so the match comes from its IsTarget, reached
  // through the wrap.
  EXPECT_TRUE(Is(e, kErrFixed));
  EXPECT_FALSE(Is(e, kErrOther));
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  EXPECT_FALSE(good.error());

  Result<std::string> bad = Wrap("load", kErrFixed);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), kErrFixed));
  EXPECT_EQ(bad.value_or("fallback"), "fallback");
}

TEST(ResultTest, NullErrorStillFails) {
  // `return err;` with an err that turned out null must not read as a
  // success without a value further up.
  auto load = []() -> Result<int> { return Error(); };
  // The constructor swaps the null error for the fixed internal one, so the variant holds an error
  // and ok is false.
  Result<int> r = load();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error());
  EXPECT_EQ(r.error().Message(), "internal error: result without value");
}

}  // namespace
}  // namespace voxharbor::base
