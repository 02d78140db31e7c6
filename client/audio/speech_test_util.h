// Speech for audio tests: a text spoken by espeak-ng at test time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace voxharbor::audio::testing {

// Speech renders text with espeak-ng (16-bit mono WAV at 22050 Hz) and
// resamples it to 48 kHz by linear interpolation; empty when espeak-ng
// cannot run. name and the process id keep the test's temporary file apart
// from others, also from the same test running beside itself.
inline std::vector<float> Speech(const std::string& text, const std::string& name) {
  const std::string path = ::testing::TempDir() + name + "-" + std::to_string(::getpid()) + ".wav";
  const std::string cmd = "espeak-ng -w '" + path + "' '" + text + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  if (bytes.size() < 44) return {};
  std::vector<float> in;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                             static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    in.push_back(static_cast<float>(v) / 32768.0f);
  }
  std::vector<float> out;
  for (double t = 0; t + 1 < static_cast<double>(in.size()); t += 22050.0 / 48000.0) {
    const auto i = static_cast<std::size_t>(t);
    const double a = t - static_cast<double>(i);
    out.push_back(static_cast<float>(in[i] * (1 - a) + in[i + 1] * a));
  }
  return out;
}

}  // namespace voxharbor::audio::testing
