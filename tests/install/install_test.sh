#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and checks what a desktop needs:
# the tree, the desktop entry and AppStream metainfo (validated), the icon
# sizes, and the installed executable showing its window with the window
# class the desktop entry names.
set -u
build=$1
tmp=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

prefix=/usr
root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; echo "FAIL: cmake --install"; exit 1; }
share=$root$prefix/share
id=app.voxharbor.desktop

[ -x "$root$prefix/bin/voxharbor" ] || fail "bin/voxharbor is missing or not executable"
entry=$share/applications/$id.desktop
metainfo=$share/metainfo/$id.metainfo.xml
[ -f "$share/icons/hicolor/scalable/apps/$id.svg" ] || fail "the scalable icon is missing"
for size in 16 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x${size}/apps/$id.png
  if [ ! -f "$png" ]; then fail "icon $size is missing"; continue; fi
  got=$(identify -format '%wx%h' "$png" 2>&1)
  [ "$got" = "${size}x${size}" ] || fail "icon $size is $got"
done

if [ -f "$entry" ]; then
  desktop-file-validate "$entry" >"$tmp/dfv.log" 2>&1 || { cat "$tmp/dfv.log"; fail "desktop-file-validate"; }
  grep -qx 'Exec=voxharbor' "$entry" || fail "Exec does not name the installed executable"
  grep -qx "Icon=$id" "$entry" || fail "Icon is not $id"
  grep -qx 'Categories=Network;Chat;AudioVideo;' "$entry" || fail "Categories"
else
  fail "the desktop entry is missing"
fi
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" >"$tmp/as.log" 2>&1 || { cat "$tmp/as.log"; fail "appstreamcli validate"; }
  grep -q '<summary>Low-latency voice and text chat for your squad</summary>' "$metainfo" || fail "summary"
  grep -q '<release version="0.2.0"' "$metainfo" || fail "release 0.2.0"
else
  fail "the metainfo file is missing"
fi
[ "$failed" = 0 ] || exit 1

# The installed program in a display of its own, with a scratch
# configuration folder and no session bus.
wmclass=$(sed -n 's/^StartupWMClass=//p' "$entry")
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
until [ -s "$tmp/display" ]; do
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
  sleep 0.1
done
export DISPLAY=:$(head -n1 "$tmp/display")
mkdir -p "$tmp/config" "$tmp/home"
# The web view's processes leave threads behind that LeakSanitizer's tracer
# cannot stop; the leak check runs in the unit tests instead.
# XDG_DATA_DIRS lets the icon theme find the installed icon, as the
# desktop would after a real install.
ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 HOME=$tmp/home VOXHARBOR_CONFIG_DIR=$tmp/config \
  DBUS_SESSION_BUS_ADDRESS= XDG_RUNTIME_DIR= XDG_DATA_DIRS=$share:/usr/share \
  "$root$prefix/bin/voxharbor" >"$tmp/app.log" 2>&1 &
app_pid=$!
# xdotool's --sync waits until a visible window of that class exists.
if ! timeout 120 xdotool search --sync --onlyvisible --classname "$wmclass" >"$tmp/windows" 2>&1; then
  cat "$tmp/app.log"
  echo "FAIL: no visible window with the class name $wmclass"
  exit 1
fi
kill -0 "$app_pid" 2>/dev/null || { cat "$tmp/app.log"; echo "FAIL: the program ended"; exit 1; }
window=$(head -n1 "$tmp/windows")
class=$(xprop -id "$window" WM_CLASS)
[ "$class" = "WM_CLASS(STRING) = \"$wmclass\", \"$wmclass\"" ] || fail "window class: $class"
# The window's icon is the installed one, drawn from the icon theme.
xprop -id "$window" _NET_WM_ICON | grep -q '_NET_WM_ICON(CARDINAL)' || fail "the window has no icon"

kill -TERM "$app_pid"
wait "$app_pid"
rc=$?
app_pid=
[ "$rc" = 0 ] || { cat "$tmp/app.log"; fail "exit code $rc after SIGTERM"; }
[ "$failed" = 0 ] || exit 1
echo "install tree, entry, metainfo, icons and window class checked"
