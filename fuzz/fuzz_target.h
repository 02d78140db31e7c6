// The entry point every fuzz target defines. libFuzzer calls it with each
// input; the replay runner (replay_main.cpp) calls it with every file of a
// target's corpus, so the corpora run as regression tests without clang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// FUZZ_CHECK stops the run when a promise of the code under test is broken;
// both libFuzzer and the replay runner report the abort with the input.
#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

// FUZZ_DECODED marks that an input got past decoding on the path it picked.
// The replay runner requires it of every file in a corpus's "seeds/"
// folder, so a seed that is refused early (and so reaches nothing behind
// the decoder) fails the corpus test; other files of a corpus (regressions,
// damaged inputs) are only replayed.
inline bool fuzz_decoded = false;
#define FUZZ_DECODED() (fuzz_decoded = true)
