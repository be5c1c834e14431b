#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Tarquel need.
# Idempotent: only missing packages are installed, and nothing at all is done when every
# package is already there. Uses sudo only when not run as root. Chromium opens the page
# tarquel-scan --report writes, in the tests and in scripts/report-screenshot.sh; curl,
# python3-requests and Chromium are the clients of tarquel-serve's tests, systemd-analyze checks
# its unit.
#   scripts/install-deps.sh            build, test and run
#   scripts/install-deps.sh --bench    also OpenCV, hyperfine, /usr/bin/time, wrk and jpegtran,
#                                      for the benchmarks (ImageMagick, which
#                                      bench/sandbox-bench.sh uses, is always installed)
#   scripts/install-deps.sh --fuzz     also clang and its sanitizer runtimes
#   scripts/install-deps.sh --format   also clang-format, for make format and format-check
#   scripts/install-deps.sh --screenshot   the same: the window manager, xdotool and
#                                      ImageMagick that the window's test in a real X display
#                                      (scripts/window-check.sh) needs are always installed
#   scripts/install-deps.sh --deb      also debhelper, lintian and debootstrap, for `make deb`
#                                      and its install test
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libseccomp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libsqlite3-dev libssl-dev
  libboost-dev libyaml-cpp-dev
  fonts-wqy-microhei qt6-translations-l10n
  libxcb1-dev
  xvfb xauth openbox xdotool imagemagick
  python3 chromium
  librsvg2-bin desktop-file-utils systemd python3-yaml python3-kubernetes
  curl python3-requests
)
for arg in "$@"; do
  case "$arg" in
    --bench) packages+=(libopencv-dev hyperfine time wrk libjpeg-turbo-progs) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --format) packages+=(clang-format) ;;
    --screenshot) ;;
    --deb) packages+=(debhelper dpkg-dev lintian man-db debootstrap systemd-container iproute2 curl) ;;
    *) echo "install-deps: unknown option '$arg' (expected --bench, --fuzz, --format, --screenshot or --deb)" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}"
