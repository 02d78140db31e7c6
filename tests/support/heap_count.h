// HeapCount: a test program that links this library gets global allocation
// functions that count. They count the bytes the program holds through
// operator new, and the most it held since the last Reset:
//
//   heap::Reset();
//   DoWork();
//   std::size_t grew = heap::Peak() - heap::AtReset();
//
// and, per thread, the allocations and frees inside a marked section (for
// paths that must not allocate):
//
//   heap::Counts c = heap::CountIn([&] { spk.render(...); });
//   EXPECT_EQ(c.allocs, 0);
//
// The functions replace the program's own, so a program links this only
// when it is the program's one replacement.
#pragma once

#include <cstddef>

namespace voxharbor::testing::heap {

// Now: bytes held now. Peak: the most held since Reset. AtReset: Now at
// the last Reset.
std::size_t Now();
std::size_t Peak();
std::size_t AtReset();
void Reset();

// Counts: the calling thread's allocations and frees of a section.
struct Counts {
  long allocs = 0;
  long frees = 0;
};

// StartCounting zeroes the calling thread's counts and marks the start of
// a section; StopCounting ends it and gives its counts.
void StartCounting();
Counts StopCounting();
// Counting: the calling thread is inside a section.
bool Counting();

template <class F>
Counts CountIn(F&& f) {
  StartCounting();
  f();
  return StopCounting();
}

}  // namespace voxharbor::testing::heap
