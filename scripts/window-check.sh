#!/usr/bin/env bash
# Tries the window as a person would, in a real X display with a window manager: Xvfb,
# openbox and xdotool, which types and clicks through the X server. It starts the real
# tarquel on the shared photos and, checking the window's title and windows as it goes,
#   - presses Down, Enter, Right, Right (the picture follows; no key ends the tool);
#   - runs 全部检查 from the context menu with the mouse, and sorts by the 结果 column;
#   - opens the result view by a double-click and presses +, +, 1, 0, f, Esc, Ctrl+W;
#   - drags a photo whose name is not UTF-8 from a drag source (tests/ui/DragSource.cpp)
#     onto the window, then a text file, which leaves the picture;
#   - types the path of a file named like markup, whose box and tooltip show it as text;
#   - opens a 96 MP picture and reads the tool's memory with the result view open, closed,
#     and after a small picture;
#   - measures the folder check against tarquel-scan in this display
#     (scripts/folder-check-timing.sh).
# Screenshots of the whole screen go to OUTPUT_DIR, numbered in that order, to be looked at.
# Exits 1 when a check fails.
#
#   scripts/window-check.sh [--test] [OUTPUT_DIR]     (default build/window-check)
#
# --test is the form ctest runs (WindowInX.Walkthrough): nothing is installed or built, the
# memory and the time are not measured (a sanitizer build would make them meaningless), and
# without the shared photos it skips (status 77) unless CI is set.
# TARQUEL_BUILD overrides the build folder (default build/default, built when missing);
# TARQUEL_PHOTOS the photos (scripts/lib/photos.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/lib/photos.sh"
build=${TARQUEL_BUILD:-$top/build/default}
as_test=false
if [ "${1:-}" = "--test" ]; then
  as_test=true
  shift
fi
shots=${1:-$top/build/window-check}

if ! $as_test; then
  "$top/scripts/install-deps.sh" --screenshot
fi

photos=$(tarquel_find_photos "$top") || {
  echo "window-check.sh: the shared photos cannot be found; set TARQUEL_PHOTOS" >&2
  case "${CI:-}" in
    "" | 0 | false) $as_test && exit 77 ;;
  esac
  exit 1
}
for binary in app/tarquel cli/tarquel-scan tests/ui/tarquel_drag_source \
  tests/ui/tarquel_check_timing; do
  if [ ! -x "$build/$binary" ]; then
    $as_test && { echo "window-check.sh: $build/$binary is not built" >&2; exit 1; }
    cmake --preset default >/dev/null
    cmake --build --preset default --target tarquel tarquel-scan tarquel_drag_source \
      tarquel_check_timing
    break
  fi
done

mkdir -p "$shots"
rm -f "$shots"/*.png
scratch=$(mktemp -d)
# A home of its own: no setting of the user's is read or changed.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM QT_SCALE_FACTOR

display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
export DISPLAY=":$display"

pids=()
failures=0
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
shot_number=0
shot() {
  shot_number=$((shot_number + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$shots" "$shot_number" "$1")
  sleep "${2:-0.6}"
  import -window root "$file"
  echo "screenshot $file"
}
# Waits up to 10 s for a visible window whose name matches the pattern; prints its id.
wait_window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# Waits up to 10 s for the main window's title to be the given one.
expect_title() {
  local title=""
  for _ in $(seq 100); do
    title=$(xdotool getwindowname "$main" 2>/dev/null || true)
    [ "$title" = "$1" ] && return 0
    sleep 0.1
  done
  fail "the title is \"$title\", not \"$1\" ($2)"
}
rss_mb() {
  awk '/^VmRSS:/ { printf "%d", $2 / 1024 }' "/proc/$1/status"
}

Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

# --- Start on the photos, then Down, Enter, Right, Right ---
"$build/app/tarquel" "$photos" 2>"$scratch/tarquel.err" &
tool=$!
pids+=($tool)
main=$(wait_window '^Tarquel$') || { echo "window-check.sh: the window never showed" >&2; exit 1; }
xdotool windowmove --sync "$main" 20 40
xdotool windowactivate --sync "$main" 2>/dev/null || true
shot start 1
mapfile -t listed < <(find "$photos" -maxdepth 1 -type f \
  \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) ! -name '.*' -printf '%f\n' | LC_ALL=C sort)
xdotool key Down
expect_title "${listed[0]} - Tarquel" "Down opens the first picture"
xdotool key Return
expect_title "${listed[0]} - Tarquel" "Enter opens it again"
kill -0 "$tool" 2>/dev/null || fail "Enter ended the tool"
xdotool key Right
expect_title "${listed[1]} - Tarquel" "Right"
xdotool key Right
expect_title "${listed[2]} - Tarquel" "Right again"
shot down-enter-right-right

# --- 全部检查 from the context menu, by the mouse, then sorted by 结果 ---
xdotool mousemove --window "$main" 600 440 click 3
sleep 0.5
shot context-menu 0.3
# About, 查看结果…, then 全部检查 (the separators are passed over).
xdotool key Down Down Down Return
sleep 5
shot check-done
# The 结果 section of the header: the list is at (20, 68) of the client area, the names'
# column 156 pixels wide once the results show.
xdotool mousemove --window "$main" 205 80 click 1
shot sorted-by-result

# --- The result view and its keys ---
xdotool mousemove --window "$main" 410 220 click --repeat 2 --delay 60 1
view=$(wait_window '^结果 - Tarquel$') || fail "a double-click did not open the result view"
if [ -n "${view:-}" ]; then
  xdotool windowmove --sync "$view" 200 120
  xdotool windowactivate --sync "$view" 2>/dev/null || true
  shot result-view
  xdotool key plus plus
  shot result-view-zoomed-plus-plus
  xdotool key 1
  shot result-view-one-to-one
  xdotool key 0
  xdotool key f
  shot result-view-full-screen 1
  xdotool key Escape
  shot result-view-left-full-screen 1
  xdotool key ctrl+w
  sleep 0.5
  if xdotool search --onlyvisible --name '^结果 - Tarquel$' >/dev/null 2>&1; then
    fail "Ctrl+W did not close the result view"
  fi
fi

# --- A drop of a photo whose name is not UTF-8, then of a text file ---
drops=$scratch/drops
mkdir -p "$drops"
latin1=$(printf 'caf\351 candles.jpg')
cp "$photos/candles.jpg" "$drops/$latin1"
echo "some words" >"$drops/notes.txt"
markup='<h1 style="color:red">FIRE AT GATE 3 - EVACUATE<img src=x.png>.jpg'
echo "no picture" >"$drops/$markup"
# A flame of fire colour on black, narrow above and wide below: fire for both halves.
convert -size 120x90 xc:black +antialias -fill 'rgb(255,230,150)' \
  -draw 'polygon 54,12 65,12 111,86 8,86' "$drops/flame.png"
drag() {  # drag FILE onto the display area of the main window
  "$build/tests/ui/tarquel_drag_source" "$1" >>"$scratch/drag.log" 2>&1 &
  local source_pid=$!
  pids+=($source_pid)
  local source
  source=$(wait_window '^drag source$') || { fail "the drag source never showed"; return; }
  xdotool windowmove --sync "$source" 1200 700
  sleep 0.5
  xdotool mousemove --window "$source" 80 50 mousedown 1
  local step
  for step in $(seq 1 12); do
    xdotool mousemove_relative -- -$((60 + step)) -$((25 + step))
    sleep 0.05
  done
  xdotool mousemove --window "$main" 410 220
  sleep 0.4
  xdotool mousemove --window "$main" 415 225
  sleep 0.4
  xdotool mouseup 1
  sleep 0.8
  kill "$source_pid" 2>/dev/null || true
}
drag "$drops/$latin1"
expect_title "$(printf 'caf\357\277\275 candles.jpg') - Tarquel" "the dropped name that is not UTF-8"
shot dropped-latin1-name
drag "$drops/notes.txt"
expect_title "$(printf 'caf\357\277\275 candles.jpg') - Tarquel" "a dropped text file leaves the picture"
shot dropped-text-file

# --- 全部检查 by Ctrl+Enter on the drops folder, sorted by 结果: fire first ---
xdotool key ctrl+Return
sleep 2
xdotool mousemove --window "$main" 205 80 click 1
shot check-of-the-drops-sorted-fire-first
# The markup entry sorts last (unreadable); its result's tooltip says why.
xdotool mousemove --window "$main" 205 122
sleep 0.3
xdotool mousemove --window "$main" 206 123
shot reason-tooltip 2

# --- A name like markup: the box and the tooltip show it as text ---
xdotool mousemove --window "$main" 130 50 click --repeat 3 1
xdotool key ctrl+a
xdotool type --delay 5 "$drops/$markup"
xdotool key Return
box=$(wait_window '^Tarquel$' | grep -v "^$main$" || true)
sleep 0.5
shot markup-name-in-a-box
xdotool key Return
sleep 0.3
# Sorted back by name, the markup name first, just below the header.
xdotool mousemove --window "$main" 100 80 click 1
xdotool mousemove --window "$main" 100 92
sleep 0.3
xdotool mousemove --window "$main" 102 93
shot markup-name-tooltip 2

# --- At QT_SCALE_FACTOR=2 the result view still opens within the screen ---
kill "$tool" 2>/dev/null || true
QT_SCALE_FACTOR=2 "$build/app/tarquel" "$photos/candles.jpg" 2>>"$scratch/tarquel.err" &
scaled=$!
pids+=($scaled)
if scaled_main=$(wait_window '^candles.jpg - Tarquel$'); then
  xdotool mousemove --window "$scaled_main" 820 440 click --repeat 2 --delay 60 1
  if scaled_view=$(wait_window '^结果 - Tarquel$'); then
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$scaled_view" | sed 's/^/VIEW_/')"
    read -r screen_width screen_height < <(xdotool getdisplaygeometry)
    echo "result view at QT_SCALE_FACTOR=2: ${VIEW_WIDTH} x ${VIEW_HEIGHT} at" \
      "(${VIEW_X}, ${VIEW_Y}) on a ${screen_width} x ${screen_height} screen"
    if [ $((VIEW_X + VIEW_WIDTH)) -gt "$screen_width" ] ||
      [ $((VIEW_Y + VIEW_HEIGHT)) -gt "$screen_height" ] || [ "$VIEW_X" -lt 0 ] ||
      [ "$VIEW_Y" -lt 0 ]; then
      fail "at QT_SCALE_FACTOR=2 the result view does not fit on the screen"
    fi
    shot result-view-at-scale-factor-2
  else
    fail "at QT_SCALE_FACTOR=2 a double-click did not open the result view"
  fi
else
  fail "at QT_SCALE_FACTOR=2 the window never showed"
fi
kill "$scaled" 2>/dev/null || true

if $as_test; then
  if [ "$failures" -gt 0 ]; then
    echo "window-check.sh: $failures check(s) failed; screenshots in $shots" >&2
    exit 1
  fi
  echo "window-check.sh: every check held; screenshots in $shots"
  exit 0
fi

# --- Memory: a 96 MP picture, the result view open, closed, then a small picture ---
"$build/app/tarquel" 2>>"$scratch/tarquel.err" &
tool=$!
pids+=($tool)
main=$(wait_window '^Tarquel$') || { echo "window-check.sh: the window never showed" >&2; exit 1; }
xdotool windowmove --sync "$main" 20 40
xdotool windowactivate --sync "$main" 2>/dev/null || true
big=$scratch/big
mkdir -p "$big"
convert -size 12000x8000 gradient:red-blue -quality 85 "$big/big.jpg"
cp "$photos/candles.jpg" "$big/small.jpg"
xdotool mousemove --window "$main" 130 50 click --repeat 3 1
xdotool key ctrl+a
xdotool type --delay 5 "$big/big.jpg"
xdotool key Return
expect_title "big.jpg - Tarquel" "the 96 MP picture"
# 膨胀 and 边缘检测, so that the view draws both grids too.
xdotool mousemove --window "$main" 366 47 click 1
sleep 4
xdotool mousemove --window "$main" 428 82 click 1
sleep 6
rss_open=$(rss_mb "$tool")
xdotool mousemove --window "$main" 410 220 click --repeat 2 --delay 60 1
view=$(wait_window '^结果 - Tarquel$') || fail "the result view did not open on the 96 MP picture"
sleep 3
rss_view=$(rss_mb "$tool")
shot result-view-96mp
xdotool key ctrl+w
sleep 1.5
rss_closed=$(rss_mb "$tool")
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool mousemove --window "$main" 100 102 click 1  # the list: big.jpg, then small.jpg
xdotool key End
expect_title "small.jpg - Tarquel" "the small picture after the large one"
sleep 1
rss_small=$(rss_mb "$tool")
echo "memory of tarquel (VmRSS): 96 MP picture open with its grids ${rss_open} MB, result view open" \
  "${rss_view} MB, closed ${rss_closed} MB, after a small picture ${rss_small} MB"
if [ $((rss_closed - rss_open)) -gt 64 ]; then
  fail "the closed result view kept $((rss_closed - rss_open)) MB"
fi

kill "$tool" 2>/dev/null || true

# --- The folder check's time and the window's frames, in this display ---
echo "tarquel-scan's verdicts on the photos:"
"$build/cli/tarquel-scan" -q "$photos"/*.jpg | cut -c1-60 || true
TARQUEL_BUILD=$build "$top/scripts/folder-check-timing.sh" "$photos" 5 || fail "the folder check's measurement"

if [ -s "$scratch/tarquel.err" ]; then
  echo "tarquel said on standard error:"
  grep -v 'XDG_RUNTIME_DIR' "$scratch/tarquel.err" || true
fi
echo "screenshots in $shots"
if [ "$failures" -gt 0 ]; then
  echo "window-check.sh: $failures check(s) failed" >&2
  exit 1
fi
echo "window-check.sh: every check held"
