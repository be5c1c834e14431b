#!/bin/bash
# Run inside the clean system, as root, with no network but loopback, after
# `apt-get install ./tarquel_*.deb`: checks that what the package installs works as a user
# would use it. Every failed check prints one line naming what is wrong; the exit status is
# the number of failures (0 when all passed).
#
#   installed_checks.sh FOLDER
# FOLDER holds photo.jpg (a shared photo), expected.jsonl (`tarquel-scan --json -q photo.jpg`
# of the tested build, run in that folder) and serve-expected ("yes" when the package must
# hold tarquel-serve).
set -uo pipefail
folder=$1
source "$(dirname "$0")/checks_lib.sh"

version=$(dpkg-query -W -f='${Version}' tarquel)
listing=$(dpkg -L tarquel)

# --- Where the package puts its files: /usr (Debian 12 merges /lib into it), /etc/tarquel
# and /var/lib/tarquel, nothing else.
while IFS= read -r path; do
  [[ -e "$path" ]] || continue
  real=$(readlink -f "$path")
  case "$real" in
    /usr | /usr/* | /etc/tarquel | /etc/tarquel/* | /var/lib/tarquel) ;;
    / | /. | /etc | /var | /var/lib | /lib) ;;  # the folders above them
    *) fail "installed outside /usr, /etc/tarquel and /var/lib/tarquel: $path" ;;
  esac
done <<<"$listing"

# --- The programs.
for program in tarquel tarquel-scan; do
  need_file "/usr/bin/$program"
done
check "tarquel-scan --version says $version" \
  bash -c "[[ \"\$(tarquel-scan --version)\" == 'tarquel-scan $version' ]]"
check "tarquel --version (no display) says $version" \
  bash -c "[[ \"\$(tarquel --version)\" == 'Tarquel $version' ]]"
record=$(cd "$folder" && tarquel-scan --json -q photo.jpg 2>&1)
if [[ "$record" == "$(cat "$folder/expected.jsonl")" ]]; then
  pass "tarquel-scan on a shared photo gives the tested build's record"
else
  fail "tarquel-scan on a shared photo: got '$record', expected '$(cat "$folder/expected.jsonl")'"
fi
check "tarquel-scan --store keeps the result (SQLite found)" \
  bash -c "cd '$folder' && tarquel-scan -q --store /tmp/results.db photo.jpg >/dev/null \
           && tarquel-scan -q --store /tmp/results.db photo.jpg >/dev/null"
# The window, on Qt's offscreen platform: the libraries and plugins the package pulled in
# suffice to start the installed tool on the photo and keep it running (it ends only when
# killed), and to open the photo, run the first step and draw the window (the tested build's
# tarquel-scripted, the same window run by a script).
check "the installed window starts on the photo and keeps running" \
  bash -c "QT_QPA_PLATFORM=offscreen HOME=/tmp timeout 5 tarquel '$folder/photo.jpg'; [[ \$? == 124 ]]"
rm -f /tmp/window.png
check "the window opens the photo and draws itself" \
  env QT_QPA_PLATFORM=offscreen HOME=/tmp "$folder/tarquel-scripted" --demo "$folder" photo.jpg \
  /tmp/window.png
check "a font with Chinese glyphs is installed (the window speaks Chinese)" \
  bash -c "[[ -n \"\$(fc-list :lang=zh-cn family)\" ]]"
check "the window's picture is a PNG" \
  bash -c "head -c 8 /tmp/window.png | od -An -tx1 | tr -d ' \n' | grep -qx 89504e470d0a1a0a"

# --- The desktop entry and its icon at every size.
desktop=/usr/share/applications/tarquel.desktop
need_file "$desktop"
if [[ -f "$desktop" ]]; then
  check "the desktop entry has a Chinese name" grep -q '^Name\[zh_CN\]=..*' "$desktop"
  check "the desktop entry starts a program on PATH" \
    bash -c "command -v \"\$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' $desktop)\""
  check "the desktop entry names the icon tarquel" grep -qx 'Icon=tarquel' "$desktop"
fi
for size in 16 22 24 32 48 64 128 256; do
  icon=/usr/share/icons/hicolor/${size}x${size}/apps/tarquel.png
  if [[ -f "$icon" ]]; then
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    dimensions=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [[ "$dimensions" == "${size}x${size}" ]] && pass "$icon" ||
      fail "$icon is $dimensions, not ${size}x${size}"
  else
    fail "missing $icon"
  fi
done
check "the scalable icon is an SVG" grep -q '<svg' /usr/share/icons/hicolor/scalable/apps/tarquel.svg

# --- Man pages and completions.
programs=(tarquel tarquel-scan)
[[ -x /usr/bin/tarquel-serve ]] && programs+=(tarquel-serve)
for program in "${programs[@]}"; do
  page=/usr/share/man/man1/$program.1.gz
  check "man page of $program ($page)" bash -c "zcat '$page' | head -n 1 | grep -q '^\.TH '"
done
check "bash completes tarquel-scan" \
  bash -c 'source /usr/share/bash-completion/completions/tarquel-scan && complete -p tarquel-scan'
check "zsh completes tarquel-scan" grep -q '^#compdef tarquel-scan' /usr/share/zsh/site-functions/_tarquel-scan

# --- The units, rated where they are installed.
watch=/usr/lib/systemd/user/tarquel-watch.service
need_file "$watch"
if [[ -f "$watch" ]]; then
  check "the watch's unit starts the installed tarquel-scan" grep -q ' /usr/bin/tarquel-scan --watch ' "$watch"
  rated 4.0 "$watch" env XDG_RUNTIME_DIR=/tmp systemd-analyze security --offline=yes --user
  [[ -e /etc/systemd/user/default.target.wants/tarquel-watch.service ]] &&
    fail "the watch is enabled for every user"
fi

# --- The service: its user, its configuration (a conffile), its state folder.
config=/etc/tarquel/tarquel.yaml
need_file "$config"
check "$config is a conffile" bash -c "dpkg-query -W -f='\${Conffiles}' tarquel | grep -q ' $config '"
check "the system user tarquel exists, with no login" \
  bash -c "getent passwd tarquel | awk -F: '\$3 < 1000 && \$6 == \"/var/lib/tarquel\" && \$7 ~ /nologin\$/ { ok = 1 } END { exit !ok }'"
check "/var/lib/tarquel belongs to tarquel, mode 750" \
  bash -c "[[ \"\$(stat -c '%U:%G %a' /var/lib/tarquel)\" == 'tarquel:tarquel 750' ]]"

if [[ "$(cat "$folder/serve-expected")" == yes || -x /usr/bin/tarquel-serve ]]; then
  unit=/lib/systemd/system/tarquel-serve.service
  need_file /usr/bin/tarquel-serve
  need_file "$unit"
  rated 2.5 "$unit" systemd-analyze security --offline=yes
  check "tarquel-serve.service is enabled" \
    test -L /etc/systemd/system/multi-user.target.wants/tarquel-serve.service
  check "tarquel-serve --check-config $config" tarquel-serve --check-config "$config"
  need_file /usr/bin/curl  # the client of the checks below, installed by the install test
  # Started by hand as the service's user (no systemd runs here), in a network namespace
  # that has nothing but loopback, with the configuration as shipped.
  setpriv --reuid=tarquel --regid=tarquel --init-groups \
    tarquel-serve --config "$config" >/tmp/serve.log 2>&1 &
  serve=$!
  ready=no
  for _ in $(seq 100); do
    if curl -fsS -o /dev/null http://127.0.0.1:8325/readyz 2>/dev/null; then
      ready=yes
      break
    fi
    sleep 0.1
  done
  if [[ "$ready" == yes ]]; then
    pass "tarquel-serve answers /readyz"
    answer=$(curl -fsS --data-binary @"$folder/photo.jpg" -H 'Content-Type: image/jpeg' \
      http://127.0.0.1:8325/v1/analyse 2>&1)
    if [[ "$(without_file <<<"$answer")" == "$(without_file <"$folder/expected.jsonl")" ]]; then
      pass "/v1/analyse gives tarquel-scan's record"
    else
      fail "/v1/analyse answered '$answer'"
    fi
  else
    fail "tarquel-serve never answered /readyz: $(tail -n 3 /tmp/serve.log | tr '\n' ' ')"
  fi
  kill -TERM "$serve" 2>/dev/null
  wait "$serve"
  status=$?
  [[ $status -eq 0 ]] && pass "tarquel-serve drains and exits 0 on SIGTERM" ||
    fail "tarquel-serve exited $status on SIGTERM"
fi

echo "checks: $failures failed"
exit "$failures"
