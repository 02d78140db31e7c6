#!/usr/bin/env bash
# The include layers of the tree, read from the #include lines:
#   - a lower folder includes only itself and the folders below it: base is
#     the bottom, proto sits on base, and the client's building blocks
#     (signal, rtc, audio, screen, video, hotkey) on both; none of them
#     reaches up into the core, the shell or the programs built on them.
#     Their tests and test helpers (*_test.cpp, testing/) may also use the
#     shared test environments in tests/.
#   - a component folder of the core (every folder under client/core) does
#     not include client/core/client.h: it reaches the rest of the core
#     only through its own narrow interface. Tests of the whole client
#     filed beside a component (*_test.cpp) may include it.
#   - every component folder is built as a library of its own (listed in
#     core_libraries of client/core/CMakeLists.txt).
# Usage: check_includes.sh [SOURCE_ROOT]; prints every offending line and
# fails when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"

# includes DIR...: "file:line:included path" for every quoted include of
# the C and C++ files under the folders.
includes() {
  grep -rnE --include='*.h' --include='*.c' --include='*.cpp' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$@" |
    sed -E 's/^([^:]+):([0-9]+):.*"([^"]+)".*/\1:\2:\3/'
}

bad=0
includes base proto client/signal client/rtc client/audio client/screen client/video client/hotkey |
  awk -F: '
    # folder: the top folder a path belongs to ("client/x" inside client/).
    function folder(p,   n, part) {
      n = split(p, part, "/")
      if (part[1] == "client" && n > 2) return "client/" part[2]
      return part[1]
    }
    # rank: the layer of a lower folder; -1 for one above them.
    function rank(f) {
      if (f == "base") return 0
      if (f == "proto") return 1
      if (f ~ /^client\/(signal|rtc|audio|screen|video|hotkey)$/) return 2
      return -1
    }
    {
      from = folder($1); to = folder($3)
      if (from == to) next
      if (rank(to) >= 0 && rank(to) <= rank(from)) next
      if (to == "tests" && ($1 ~ /_test\.cpp$/ || $1 ~ /\/testing\//)) next
      printf "%s:%s: the lower folder %s includes %s\n", $1, $2, from, $3
      bad = 1
    }
    END { exit bad }' || bad=1

# The component folders built as libraries of their own.
read -r -a kLibraries <<<"$(sed -nE 's/^[[:space:]]*set\(core_libraries[[:space:]]+([^)]*)\).*/\1/p' client/core/CMakeLists.txt)"

for dir in client/core/*/; do
  comp=$(basename "$dir")
  if [[ " ${kLibraries[*]} " != *" $comp "* ]]; then
    echo "the component client/core/$comp is not a library of its own (core_libraries in client/core/CMakeLists.txt)"
    bad=1
  fi
  if includes "client/core/$comp" | grep -vE '^[^:]*_test\.cpp:' | grep -E ':client/core/client\.h$'; then
    echo "the component client/core/$comp includes the whole client (client/core/client.h)"
    bad=1
  fi
done

exit $bad
