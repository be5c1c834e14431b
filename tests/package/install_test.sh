#!/usr/bin/env bash
# The Debian package as a user installs it: a clean Debian 12 system made by debootstrap
# (minbase, from the mirror apt uses here), `apt-get install ./tarquel_*.deb` pulling the
# dependencies, tests/package/installed_checks.sh inside it with no network but loopback,
# then remove (the configuration stays) and purge (nothing stays but the system user, which
# Debian keeps). The Containerfile's steps run in a fresh copy of the clean system, as far
# as they can without a container engine. Then the same package with a file taken out must fail the checks, so that
# they are known to see a missing file. Last, the package installed again and the system
# booted with systemd (systemd-nspawn, no network but loopback): tests/package/boot_checks.sh
# starts the units there, with their sandbox in force. Needs root (debootstrap, chroot,
# mounts, nspawn).
#
#   tests/package/install_test.sh [DEB]     (default build/deb/tarquel_*.deb, from `make deb`)
# The clean system is kept in build/package-test/clean.tar for the next run; remove it to
# start from debootstrap again.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/photos.sh
started=$SECONDS

deb=$(realpath "${1:-$(ls build/deb/tarquel_*.deb)}")
scan=build/default/cli/tarquel-scan
scripted=build/default/tests/ui/tarquel-scripted
work=$(realpath -m build/package-test)
root=$work/root
photos=$(tarquel_find_photos "$PWD") || { echo "install-test: no shared photos" >&2; exit 1; }
[[ -x "$scan" ]] || { echo "install-test: no $scan: run make test first" >&2; exit 1; }
[[ -x "$scripted" ]] || { echo "install-test: no $scripted: run make test first" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "install-test: must run as root" >&2; exit 1; }

# The mirror apt uses on this machine, for Debian 12's main suite and its updates.
mirror=$(apt-get indextargets --format '$(SITE) $(CODENAME) $(COMPONENT)' 'Identifier: Packages' |
  awk '$2 == "bookworm" && $3 == "main" { print $1; exit }')
security=$(apt-get indextargets --format '$(SITE) $(CODENAME)' 'Identifier: Packages' |
  awk '$2 == "bookworm-security" { print $1; exit }')
mirror=${mirror:-http://deb.debian.org/debian}
security=${security:-http://deb.debian.org/debian-security}

mounted=()
cleanup() {
  local point
  for point in "${mounted[@]}"; do umount -l "$point" 2>/dev/null || true; done
}
trap cleanup EXIT
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }
apt_in_root() { in_root apt-get -y -q -o Dpkg::Use-Pty=0 --no-install-recommends "$@"; }
say() { printf '== %s (%d s)\n' "$*" $((SECONDS - started)); }

mkdir -p "$work"
# A run that was killed may have left its /proc mounted there.
umount -l "$root/proc" 2>/dev/null || true
rm -rf "$root" "$work/image" "$work/broken"
if [[ -f "$work/clean.tar" ]]; then
  say "unpacking the clean system made by an earlier run"
  mkdir -p "$root"
  tar -C "$root" -xf "$work/clean.tar"
else
  say "debootstrap --variant=minbase bookworm from $mirror"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; exit 1; }
  cat >"$root/etc/apt/sources.list" <<END
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
END
  tar -C "$root" -cf "$work/clean.tar" .
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Any proxy apt is told to use here, the clean system uses too.
apt-config dump | grep -i '^Acquire::.*::Proxy' >"$root/etc/apt/apt.conf.d/01proxy" || true
mount -t proc proc "$root/proc" && mounted+=("$root/proc")

# Every file in the system that no package of the system owns, apart from the logs and
# caches of apt and dpkg: what a purge must leave as it found it.
unowned() {
  in_root sh -c 'find / -xdev \( -path /proc -o -path /run -o -path /tmp -o -path /var/log -o -path /var/cache \
      -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /dev \) -prune -o -print | sort' \
    >"$work/all.txt"
  # The lists name /lib, /bin and /sbin files as packaged; Debian 12 merges them into /usr.
  in_root sh -c 'cat /var/lib/dpkg/info/*.list' |
    sed -E 's#^/(bin|sbin|lib|lib32|lib64|libx32)(/|$)#/usr/\1\2#' | sort -u >"$work/owned.txt"
  comm -23 "$work/all.txt" "$work/owned.txt"
}

say "apt-get install ./$(basename "$deb") into the clean system"
apt_in_root update >"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log"; exit 1; }
unowned >"$work/unowned-before.txt"
cp "$deb" "$root/tmp/"
apt_in_root install "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
  { tail -n 30 "$work/apt.log"; exit 1; }
grep -c '^Setting up' "$work/apt.log" | sed 's/^/   packages set up: /'

# The checks' inputs: a shared photo and the tested build's record of it.
stage=$root/tmp/checks
mkdir -p "$stage"
cp tests/package/installed_checks.sh tests/package/checks_lib.sh tests/package/boot_checks.sh "$stage/"
# The window run by a script (a test program, never packaged), to draw the window with the
# libraries and plugins the package pulled in.
cp "$scripted" "$stage/tarquel-scripted"
cp "$photos/candles.jpg" "$stage/photo.jpg"
(cd "$stage" && "$OLDPWD/$scan" --json -q photo.jpg >expected.jsonl &&
  "$OLDPWD/$scan" --json -q --store "$work/expected.db" photo.jpg >stored.jsonl && rm "$work/expected.db")
if [[ -f serve/CMakeLists.txt ]]; then echo yes; else echo no; fi >"$stage/serve-expected"
# (the listing whole first: grep -q would stop reading it, and dpkg-deb's broken pipe
# would fail the test under pipefail)
contents=$(dpkg-deb -c "$deb")
if grep -q ' \./usr/bin/tarquel-serve$' <<<"$contents"; then
  apt_in_root install curl >>"$work/apt.log" 2>&1
fi

# checks: the checks inside the clean system, in a network namespace of their own that has
# only loopback.
checks() {
  unshare --net sh -c "ip link set lo up && chroot '$root' env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 bash /tmp/checks/installed_checks.sh /tmp/checks"
}
say "checks of the installed package"
checks | tee "$work/checks.log"

say "apt-get remove tarquel: the configuration stays"
installed=$(in_root dpkg -L tarquel)
apt_in_root remove tarquel >>"$work/apt.log" 2>&1
left=()
[[ -f "$root/etc/tarquel/tarquel.yaml" ]] || left+=("the configuration was removed with the package")
[[ "$(in_root dpkg-query -W -f='${db:Status-Status}' tarquel)" == config-files ]] ||
  left+=("the package is not in the config-files state")
for program in tarquel tarquel-scan tarquel-serve; do
  [[ -e "$root/usr/bin/$program" ]] && left+=("/usr/bin/$program stayed after remove")
done

say "apt-get purge tarquel: nothing stays but the system user"
apt_in_root purge tarquel >>"$work/apt.log" 2>&1
while IFS= read -r path; do
  # Folders shared with other packages (/usr/share/man, /lib ...) stay when they do; one of
  # the package's own left behind is found below, as a path no package owns.
  [[ -d "$root$path" ]] && continue
  [[ -e "$root$path" || -L "$root$path" ]] && left+=("$path stayed after purge")
done <<<"$installed"
for path in /etc/tarquel /var/lib/tarquel; do
  [[ -e "$root$path" ]] && left+=("$path stayed after purge")
done
unowned >"$work/unowned-after.txt"
# What the purge may leave: the system user (Debian keeps them) and files that the
# dependencies' own scripts made when they were installed.
while IFS= read -r path; do
  case "$path" in
    /etc/passwd- | /etc/group- | /etc/shadow- | /etc/gshadow- | /etc/.pwd.lock) ;;
    *tarquel*) left+=("$path stayed after purge") ;;
    *) left+=("$path stayed after purge, owned by no package") ;;
  esac
done < <(comm -13 "$work/unowned-before.txt" "$work/unowned-after.txt" | grep -v -f <(
  # Made by the dependencies' maintainer scripts, not by this package.
  printf '%s\n' '^/etc/systemd/' '^/var/lib/systemd/' '^/etc/machine-id$' \
    '^/etc/ld.so.cache$' '^/usr/share/icons/hicolor/icon-theme.cache$' \
    '^/usr/lib/x86_64-linux-gnu/gdk-pixbuf' '^/etc/fonts/' '^/usr/share/mime/' \
    '^/usr/lib/x86_64-linux-gnu/gio/' '^/usr/share/glib-2.0/schemas/gschemas.compiled$' \
    '^/etc/alternatives/' '^/usr/share/info/dir$' '^/var/lib/dbus/' '^/etc/ssl/certs' \
    '^/etc/xdg/' '^/var/lib/ucf' '^/etc/.*\.dpkg-' '^/etc/subuid' '^/etc/subgid' \
    '^/var/lib/pam/' '^/var/lib/shells.state$' '^/etc/shells$' '^/usr/local/share/fonts$' \
    '^/var/lib/private$' '^/etc/mtab$' '^/etc/rc[0-6S]\.d/' '^/root/\.ssh$'))
in_root getent passwd tarquel >/dev/null || left+=("the system user tarquel was removed")
if ((${#left[@]})); then
  printf 'FAIL: %s\n' "${left[@]}"
  exit 1
fi
echo "ok: remove kept the configuration; purge left nothing but the system user"

# No container engine runs here: the Containerfile's RUN steps run in a fresh copy of the
# clean system instead (its COPY done by hand), and the image's user and entry point are
# tried there. Debian 12 slim is the same release with less documentation.
say "the Containerfile's steps in a fresh copy of the clean system"
image=$work/image
rm -rf "$image"
mkdir -p "$image"
tar -C "$image" -xf "$work/clean.tar"
cp /etc/resolv.conf "$image/etc/resolv.conf"
cp "$root/etc/apt/apt.conf.d/01proxy" "$image/etc/apt/apt.conf.d/"
cp "$deb" "$image/tmp/"
sed -e ':join' -e '/\\$/{N;s/\\\n//;b join}' Containerfile | sed -n 's/^RUN //p' >"$work/run-steps"
while IFS= read -r step; do
  chroot "$image" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin sh -ec "$step" >>"$work/image.log" 2>&1 ||
    { echo "FAIL: the Containerfile's step failed: $step"; tail -n 20 "$work/image.log"; exit 1; }
done <"$work/run-steps"
user=$(sed -n 's/^USER //p' Containerfile)
entry=$(sed -n 's/^ENTRYPOINT \[\(.*\)\]$/\1/p' Containerfile | tr -d '",')
left=()
[[ "$(chroot "$image" id -u tarquel):$(chroot "$image" id -g tarquel)" == "$user" ]] ||
  left+=("the package changed the image's user $user")
[[ "$(stat -c %u:%g "$image/var/lib/tarquel")" == "$user" ]] || left+=("/var/lib/tarquel is not $user's")
[[ -e "$image/tmp/$(basename "$deb")" ]] && left+=("the package was left in the image")
chroot "$image" setpriv --reuid="${user%:*}" --regid="${user#*:}" --clear-groups tarquel-scan --version \
  >/dev/null || left+=("tarquel-scan does not run as $user")
if [[ "$entry" == tarquel-serve && -x "$image/usr/bin/tarquel-serve" ]]; then
  cmd=$(sed -n 's/^CMD \[\(.*\)\]$/\1/p' Containerfile | tr -d '",')
  # shellcheck disable=SC2086 # the CMD's words
  unshare --net sh -c "ip link set lo up && chroot '$image' setpriv --reuid=${user%:*} --regid=${user#*:} \
    --clear-groups $entry $cmd & serve=\$!; for i in \$(seq 100); do
      curl -fsS -o /dev/null http://127.0.0.1:8325/readyz 2>/dev/null && ok=1 && break; sleep 0.1
    done; kill -TERM \$serve; wait \$serve; test \"\$ok\" = 1" ||
    left+=("the image's entry point did not answer /readyz as $user")
fi
if ((${#left[@]})); then
  printf 'FAIL: %s\n' "${left[@]}"
  exit 1
fi
echo "ok: the Containerfile's steps install the package, keep user $user and run as it"

# The checks must see a file missing from the package: each of these taken out of the
# package (and its lists) makes them fail, naming it.
say "the same package with one file taken out fails the checks"
broken=$work/broken
for missing in usr/bin/tarquel-scan etc/tarquel/tarquel.yaml \
  usr/share/icons/hicolor/48x48/apps/tarquel.png; do
  rm -rf "$broken"
  dpkg-deb -R "$deb" "$broken"
  rm "$broken/$missing"
  sed -i "\|  $missing\$|d" "$broken/DEBIAN/md5sums"
  sed -i "\|^/$missing\$|d" "$broken/DEBIAN/conffiles"
  [[ -s "$broken/DEBIAN/conffiles" ]] || rm "$broken/DEBIAN/conffiles"
  dpkg-deb -b --root-owner-group "$broken" "$root/tmp/tarquel-broken.deb" >/dev/null
  apt_in_root install /tmp/tarquel-broken.deb >>"$work/apt.log" 2>&1
  if output=$(checks 2>&1); then
    echo "FAIL: the checks passed with /$missing missing"
    exit 1
  fi
  grep -q "/$missing" <<<"$output" ||
    { echo "FAIL: the checks failed without naming /$missing:"; grep FAIL <<<"$output"; exit 1; }
  echo "ok: without /$missing the checks fail: $(grep -m1 "FAIL.*/$missing" <<<"$output")"
  apt_in_root purge tarquel >>"$work/apt.log" 2>&1
done

say "the package again, and the system booted with systemd"
extra=(libpam-systemd dbus-user-session)  # a user manager for a user who never logged in
apt_in_root install "/tmp/$(basename "$deb")" "${extra[@]}" >>"$work/apt.log" 2>&1 ||
  { tail -n 30 "$work/apt.log"; exit 1; }
in_root useradd --create-home camera
boot=/root/boot-checks  # the booted system mounts a fresh /tmp
rm -rf "$root$boot"
cp -r "$stage" "$root$boot"
cat >"$root/etc/systemd/system/tarquel-boot-checks.service" <<END
[Unit]
Description=The package's checks under systemd
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/bin/bash $boot/boot_checks.sh $boot
[Install]
WantedBy=multi-user.target
END
ln -sf /etc/systemd/system/tarquel-boot-checks.service \
  "$root/etc/systemd/system/multi-user.target.wants/tarquel-boot-checks.service"
cleanup
mounted=()
timeout 300 systemd-nspawn --quiet --directory="$root" --boot --private-network \
  --register=no --keep-unit </dev/null >"$work/nspawn.log" 2>&1 || true
cat "$root$boot/boot.log" 2>/dev/null | tee "$work/boot.log"
if [[ "$(cat "$root$boot/status" 2>/dev/null)" != 0 ]]; then
  echo "FAIL: the checks under systemd did not pass (console: $work/nspawn.log)"
  exit 1
fi

# The systems made here take 1.5 GB; the clean one stays packed for the next run.
rm -rf "$root" "$image" "$broken"
say "install test passed"
