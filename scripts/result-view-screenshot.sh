#!/usr/bin/env bash
# Writes a picture of the result view as a real X window shows it: the tool runs under Xvfb
# with the openbox window manager on candles.jpg with "膨胀" and "边缘检测" already run
# (the test program tarquel-scripted's "--prepared FOLDER FILE", which runs the tool's window and
# application setup and leaves it to the script); xdotool double-clicks the display area
# through the X server, which opens the view, sizes the view and turns the wheel over the left
# flame; the view's window, frame included, is then taken from the screen.
#
#   scripts/result-view-screenshot.sh [OUTPUT.png]        (default docs/result-view.png)
#
# TARQUEL_BIN overrides the binary (default build/default/tests/ui/tarquel-scripted, built when
# missing);
# TARQUEL_PHOTOS the folder (scripts/lib/photos.sh); RESULT_VIEW_NOTCHES the wheel notches
# (default 5).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/lib/photos.sh"
output=${1:-$top/docs/result-view.png}
binary=${TARQUEL_BIN:-$top/build/default/tests/ui/tarquel-scripted}
notches=${RESULT_VIEW_NOTCHES:-5}

"$top/scripts/install-deps.sh" --screenshot

photos=$(tarquel_find_photos "$top") || {
  echo "result-view-screenshot.sh: the shared photos cannot be found; set TARQUEL_PHOTOS" >&2
  exit 1
}
if [ ! -f "$photos/candles.jpg" ]; then
  echo "result-view-screenshot.sh: no candles.jpg in $photos" >&2
  exit 1
fi
if [ ! -x "$binary" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target tarquel-scripted
fi

# A display number nobody uses.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
export DISPLAY=":$display"

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

"$binary" --prepared "$photos" candles.jpg &
pids+=($!)
main=$(xdotool search --sync --onlyvisible --name '^candles.jpg - Tarquel$' | head -n 1)  # titled by the picture shown
xdotool windowmove --sync "$main" 20 40
sleep 0.5
# The middle of the display area (250, 100, 320 x 240), in the dialog's client pixels.
xdotool mousemove --window "$main" 410 220 click --repeat 2 --delay 60 1

view=$(xdotool search --sync --onlyvisible --name '^结果 - Tarquel$' | head -n 1)
xdotool windowsize --sync "$view" 1160 700
xdotool windowmove --sync "$view" 200 120
sleep 0.5
# The left flame of candles.jpg is near (184, 180) of its 1038 x 550 pixels; fitted to the
# canvas (the window less the 200-pixel panel) it lies at the same fraction of the picture.
eval "$(xdotool getwindowgeometry --shell "$view")"
canvas_width=$((WIDTH - 200))
scale_num=$(( canvas_width * 550 < HEIGHT * 1038 ? canvas_width : HEIGHT ))
if [ "$scale_num" -eq "$canvas_width" ]; then
  left=$(( 184 * canvas_width / 1038 ))
  top_edge=$(( (HEIGHT - 550 * canvas_width / 1038) / 2 ))
  flame_y=$(( top_edge + 180 * canvas_width / 1038 ))
else
  left=$(( (canvas_width - 1038 * HEIGHT / 550) / 2 + 184 * HEIGHT / 550 ))
  flame_y=$(( 180 * HEIGHT / 550 ))
fi
xdotool mousemove --window "$view" "$left" "$flame_y"
for _ in $(seq "$notches"); do
  xdotool click 4
  sleep 0.2
done
xdotool mousemove --window "$view" $((WIDTH - 100)) $((HEIGHT - 20))
sleep 0.8

mkdir -p "$(dirname "$output")"
import -window "$view" -frame "$output"
echo "wrote $output"
