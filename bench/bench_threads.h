// Per-thread CPU time of this process, read from /proc/self/task, for the
// benchmarks that report what the client's threads cost.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace voxharbor::bench {

struct ThreadCPU {
  std::string name;
  long ticks = 0;  // user + system, in clock ticks (sysconf(_SC_CLK_TCK))
};

// ThreadTimes: every thread of this process by thread id.
inline std::map<int, ThreadCPU> ThreadTimes() {
  std::map<int, ThreadCPU> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string line;
    std::getline(f, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    out[std::atoi(e->d_name)] = {line.substr(open + 1, close - open - 1), utime + stime};
  }
  closedir(d);
  return out;
}

}  // namespace voxharbor::bench
