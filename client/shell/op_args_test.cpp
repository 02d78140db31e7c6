// The page's arguments reach an operation only when each is of its type.
#include "client/shell/op_args.h"

#include <gtest/gtest.h>

#include <string>

namespace voxharbor::shell {
namespace {

TEST(OpArgs, NumbersBeyondADoubleAreNoArgument) {
  OpTable t;
  int ran = 0;
  t.Add<uint32_t>("Poke", [&](uint32_t) {
    ++ran;
    return Null();
  });
  t.Add<float>("Volume", [&](float) {
    ++ran;
    return Null();
  });
  // Each text reads as an infinite number, which the tree writes as null.
  for (const char* text : {"[1e400]", "[-1e400]", "[2147483E84017]"}) {
    base::json::Json args;
    ASSERT_FALSE(base::json::Parse(text, args)) << text;
    for (const char* op : {"Poke", "Volume"}) {
      EXPECT_FALSE(t.Call(op, args).ok()) << op << " " << text;
    }
  }
  EXPECT_EQ(ran, 0);
  base::json::Json fine;
  ASSERT_FALSE(base::json::Parse("[7]", fine));
  EXPECT_TRUE(t.Call("Poke", fine).ok());
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace voxharbor::shell
