// HeapCount: the bytes of the heap this binary holds through operator new,
// and the most it held since the last Reset.
//
//   heap::Reset();
//   DoWork();
//   std::size_t grew = heap::Peak() - heap::AtReset();
#pragma once

#include <cstddef>

namespace voxharbor::testing::heap {

// Now: bytes held now. Peak: the most held since Reset. AtReset: Now at
// the last Reset.
std::size_t Now();
std::size_t Peak();
std::size_t AtReset();
void Reset();

}  // namespace voxharbor::testing::heap
