#!/usr/bin/python3
"""The systemd units in res/, rated by `systemd-analyze security --offline=yes` as the
package installs them, and checked to allow what each service needs.

    units_test.py SOURCE_DIR
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import yaml

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
RES = os.path.join(SOURCE, "res")

# unit file, placeholder and installed program, highest exposure allowed, user unit?
UNITS = {
    "tarquel-serve.service": ("@TARQUEL_SERVE_BIN@", "/usr/bin/tarquel-serve", 2.5, False),
    "tarquel-watch.service": ("@TARQUEL_SCAN_BIN@", "/usr/bin/tarquel-scan", 4.0, True),
}

# The settings that confine a service; a unit without any of them is what the watch's unit
# was before (rated 9.6 "UNSAFE").
SANDBOX_KEYS = re.compile(
    r"^(Protect\w+|Private\w+|NoNewPrivileges|CapabilityBoundingSet|AmbientCapabilities|"
    r"Restrict\w+|LockPersonality|MemoryDenyWriteExecute|SystemCall\w+|IPAddress\w+|"
    r"RemoveIPC|KeyringMode|DevicePolicy|UMask|ReadWritePaths|User|Group|StateDirectory\w*)=")


def installed_text(name):
    placeholder, program, _, _ = UNITS[name]
    with open(os.path.join(RES, name), encoding="utf-8") as unit:
        return unit.read().replace(placeholder, program)


def settings(text):
    """The unit's [Service] settings, each key with every value it is given."""
    values = {}
    section = None
    for line in text.replace("\\\n", " ").splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            section = line.strip("[]")
        elif section == "Service":
            key, _, value = line.partition("=")
            values.setdefault(key, []).append(value)
    return values


def rate(name, text):
    """The overall exposure systemd-analyze gives the unit, and what it printed on stderr."""
    user = UNITS[name][3]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as unit:
            unit.write(text)
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        command = ["systemd-analyze", "security", "--offline=yes"]
        if user:
            command.append("--user")
        run = subprocess.run(command + [path], capture_output=True, text=True,
                             env=dict(os.environ, XDG_RUNTIME_DIR=runtime, SYSTEMD_COLORS="0"),
                             check=False)
    found = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", run.stdout)
    if not found:
        raise AssertionError(f"no overall exposure from systemd-analyze:\n{run.stdout}{run.stderr}")
    return float(found.group(1)), run.stderr.strip()


class Ratings(unittest.TestCase):
    def test_each_unit_is_rated_within_its_limit_without_a_warning(self):
        for name, (_, _, limit, _) in UNITS.items():
            with self.subTest(unit=name):
                score, warnings = rate(name, installed_text(name))
                print(f"{name}: {score}")
                self.assertLessEqual(score, limit)
                self.assertEqual(warnings, "")

    def test_the_rating_sees_a_unit_stripped_of_its_sandbox_and_a_misspelt_setting(self):
        for name, (_, _, limit, _) in UNITS.items():
            text = installed_text(name)
            bare = "\n".join(line for line in text.splitlines() if not SANDBOX_KEYS.match(line))
            with self.subTest(unit=name, fault="no sandbox"):
                score, _ = rate(name, bare)
                self.assertGreater(score, 9.0)
            with self.subTest(unit=name, fault="misspelt"):
                _, warnings = rate(name, text.replace("ProtectClock=", "ProtectClok="))
                self.assertIn("Unknown key", warnings)


class WhatEachServiceNeeds(unittest.TestCase):
    def test_serve_reads_its_config_writes_its_state_and_reaches_loopback_only(self):
        unit = settings(installed_text("tarquel-serve.service"))
        self.assertEqual(unit["ExecStart"], ["/usr/bin/tarquel-serve --config /etc/tarquel/tarquel.yaml"])
        self.assertEqual(unit["User"], ["tarquel"])
        self.assertEqual(unit["ProtectSystem"], ["strict"])
        # /etc/tarquel is readable under ProtectSystem=strict; /var/lib/tarquel is the one
        # folder it writes, and nothing else is opened for writing.
        self.assertEqual(unit["StateDirectory"], ["tarquel"])
        self.assertNotIn("ReadWritePaths", unit)
        with open(os.path.join(RES, "tarquel.yaml"), encoding="utf-8") as config:
            listen = yaml.safe_load(config)["server"]["listen"]
        self.assertEqual(listen, "127.0.0.1:8325")
        self.assertEqual(unit["IPAddressDeny"], ["any"])
        self.assertEqual(unit["IPAddressAllow"], ["localhost"])
        self.assertIn("AF_INET", unit["RestrictAddressFamilies"][0].split())
        # Nothing waits for a network outside the machine.
        self.assertNotIn("network-online.target", installed_text("tarquel-serve.service"))

    def test_the_watch_writes_its_store_and_records_and_has_no_network(self):
        text = installed_text("tarquel-watch.service")
        unit = settings(text)
        environment = dict(value.split("=", 1) for value in unit["Environment"])
        writable = unit["ReadWritePaths"]
        self.assertEqual(writable, ["%h/.local/state/tarquel"])
        self.assertEqual(os.path.dirname(environment["TARQUEL_STORE"]), writable[0])
        self.assertIn('"$$HOME/.local/state/tarquel/records.jsonl"', unit["ExecStart"][0])
        self.assertEqual(unit["ProtectHome"], ["read-only"])
        self.assertEqual(unit["PrivateNetwork"], ["yes"])
        # The folders it needs are made before the sandbox is entered.
        self.assertTrue(unit["ExecStartPre"][0].startswith("+/bin/mkdir -p ${TARQUEL_WATCH_DIR} "))
        self.assertIn("--store ${TARQUEL_STORE}", unit["ExecStart"][0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
