#!/bin/bash
# Run by a one-shot unit at the boot of the clean system (systemd-nspawn --boot, with no
# network but loopback), as root, after the package was installed: the units work under
# the real systemd with their sandbox in force, and the sandbox denies what it should.
# Writes its log to FOLDER/boot.log and the number of failed checks to FOLDER/status, then
# powers the system off.
#
#   boot_checks.sh FOLDER
# FOLDER holds photo.jpg, stored.jsonl (`tarquel-scan --json -q --store DB photo.jpg` of the
# tested build, run in that folder), expected.jsonl (the same without the store) and
# serve-expected.
folder=$1
exec >"$folder/boot.log" 2>&1
set -uo pipefail
source "$folder/checks_lib.sh"
trap 'echo "$failures" >"$folder/status"; systemctl poweroff --no-block' EXIT

# --- The watch, as a user who never logged in starts it (as with loginctl enable-linger).
user=camera
uid=$(id -u "$user")
home=$(getent passwd "$user" | cut -d: -f6)
as_user() { runuser -u "$user" -- env XDG_RUNTIME_DIR="/run/user/$uid" "$@"; }
systemctl start "user@$uid.service"
check "systemctl --user start tarquel-watch" as_user systemctl --user start tarquel-watch.service
install -o "$user" -m 0644 "$folder/photo.jpg" "$home/CameraUploads/photo.jpg"
records=$home/.local/state/tarquel/records.jsonl
for _ in $(seq 100); do
  [[ -s "$records" ]] && break
  sleep 0.1
done
if [[ "$(without_file <"$records" 2>/dev/null)" == "$(without_file <"$folder/stored.jsonl")" ]]; then
  pass "the watch wrote the photo's record to $records"
else
  fail "the watch's records: '$(cat "$records" 2>&1)'"
  as_user journalctl --user --no-pager -n 20 -u tarquel-watch.service
fi
watch=$(as_user systemctl --user show -p MainPID --value tarquel-watch.service)
if [[ "$watch" -gt 0 ]]; then
  check "the watch runs with no new privileges and a system call filter" \
    bash -c "grep -qP '^NoNewPrivs:\t1$' /proc/$watch/status && grep -qP '^Seccomp:\t2$' /proc/$watch/status"
  decodes_in_worker "the watch" "$watch"
  check "the watch has a network namespace of its own" \
    test "$(readlink "/proc/$watch/ns/net")" != "$(readlink /proc/1/ns/net)"
  # Seen from inside the watch's mount namespace: its state folder is writable, the rest of
  # the home folder and the system are not.
  check "the watch may write ~/.local/state/tarquel" \
    nsenter -t "$watch" -m -- sh -c "touch '$home/.local/state/tarquel/probe' && rm '$home/.local/state/tarquel/probe'"
  for denied in "$home/probe" "$home/CameraUploads/probe" /usr/local/probe /etc/probe; do
    if nsenter -t "$watch" -m -- touch "$denied" 2>/dev/null; then
      fail "the watch could write $denied"
      rm -f "$denied"
    else
      pass "the watch may not write $denied"
    fi
  done
  rated 4.0 tarquel-watch.service as_user systemd-analyze security --user
fi
check "systemctl --user stop tarquel-watch ends it cleanly" \
  bash -c "runuser -u $user -- env XDG_RUNTIME_DIR=/run/user/$uid systemctl --user stop tarquel-watch.service &&
           [[ \$(runuser -u $user -- env XDG_RUNTIME_DIR=/run/user/$uid systemctl --user show -p Result --value tarquel-watch.service) == success ]]"

# --- The service, started at boot.
if [[ "$(cat "$folder/serve-expected")" == yes || -x /usr/bin/tarquel-serve ]]; then
  check "tarquel-serve.service is enabled" systemctl is-enabled --quiet tarquel-serve.service
  for _ in $(seq 100); do
    curl -fsS -o /dev/null http://127.0.0.1:8325/readyz 2>/dev/null && break
    sleep 0.1
  done
  check "tarquel-serve started at boot" systemctl is-active --quiet tarquel-serve.service
  check "tarquel-serve answers /readyz" curl -fsS -o /dev/null http://127.0.0.1:8325/readyz
  answer=$(curl -fsS --data-binary @"$folder/photo.jpg" -H 'Content-Type: image/jpeg' \
    http://127.0.0.1:8325/v1/analyse 2>&1)
  if [[ "$(without_file <<<"$answer")" == "$(without_file <"$folder/expected.jsonl")" ]]; then
    pass "/v1/analyse gives tarquel-scan's record, under the unit's sandbox"
  else
    fail "/v1/analyse answered '$answer'"
    journalctl --no-pager -n 20 -u tarquel-serve.service
  fi
  serve=$(systemctl show -p MainPID --value tarquel-serve.service)
  if [[ "$serve" -gt 0 ]]; then
    check "tarquel-serve runs as tarquel" test "$(stat -c %U "/proc/$serve")" = tarquel
    decodes_in_worker tarquel-serve "$serve"
    check "tarquel-serve runs with no new privileges and a system call filter" \
      bash -c "grep -qP '^NoNewPrivs:\t1$' /proc/$serve/status && grep -qP '^Seccomp:\t2$' /proc/$serve/status"
    check "tarquel-serve may write /var/lib/tarquel" \
      nsenter -t "$serve" -m -- sh -c 'touch /var/lib/tarquel/probe && rm /var/lib/tarquel/probe'
    for denied in /etc/tarquel/probe /usr/local/probe /root/probe; do
      if nsenter -t "$serve" -m -- touch "$denied" 2>/dev/null; then
        fail "tarquel-serve could write $denied"
        rm -f "$denied"
      else
        pass "tarquel-serve may not write $denied"
      fi
    done
  fi
  rated 2.5 tarquel-serve.service systemd-analyze security
  # An API key handed over as a credential, as the unit's comment and SERVE.md say: the key
  # file stays root's alone, the sandboxed service reads systemd's copy of it.
  config=/etc/tarquel/tarquel.yaml
  cp "$config" /root/tarquel.yaml.shipped
  install -m 0600 /dev/null /etc/tarquel/api-key
  echo boot-check-key >/etc/tarquel/api-key
  mkdir -p /etc/systemd/system/tarquel-serve.service.d
  printf '[Service]\nLoadCredential=api-key:/etc/tarquel/api-key\n' \
    >/etc/systemd/system/tarquel-serve.service.d/api-key.conf
  printf 'server:\n  listen: 127.0.0.1:8325\n  api_key_file: /run/credentials/tarquel-serve.service/api-key\n' \
    >"$config"
  systemctl daemon-reload
  check "tarquel-serve restarts with the API key as a credential" systemctl restart tarquel-serve.service
  for _ in $(seq 100); do
    curl -fsS -o /dev/null http://127.0.0.1:8325/readyz 2>/dev/null && break
    sleep 0.1
  done
  analyse() {
    curl -s -o /dev/null -w '%{http_code}' --data-binary @"$folder/photo.jpg" \
      -H 'Content-Type: image/jpeg' "$@" http://127.0.0.1:8325/v1/analyse
  }
  check "with the key, /v1/analyse without it is answered 401" test "$(analyse)" = 401
  check "with the key, /v1/analyse with it is answered 200" \
    test "$(analyse -H 'Authorization: Bearer boot-check-key')" = 200
  mv /root/tarquel.yaml.shipped "$config"
  rm -r /etc/systemd/system/tarquel-serve.service.d /etc/tarquel/api-key
  systemctl daemon-reload
  check "systemctl stop tarquel-serve drains it and it exits 0" \
    bash -c 'systemctl stop tarquel-serve.service && [[ $(systemctl show -p Result --value tarquel-serve.service) == success ]]'
fi

echo "boot checks: $failures failed"
