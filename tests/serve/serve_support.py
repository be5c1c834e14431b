"""What the end-to-end tests of tarquel-serve share: the real daemon started on loopback with
a port of its own, its log and memory, the real tarquel-scan, curl, pictures made here, and the
shared photos."""

import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

SERVE = os.environ.get("TARQUEL_SERVE", "")
SCAN = os.environ.get("TARQUEL_SCAN", "")
SOURCE = os.environ.get("TARQUEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
OUTPUT = os.environ.get("TARQUEL_TEST_OUTPUT", tempfile.gettempdir())
SANITIZED = os.environ.get("TARQUEL_SANITIZED", "0") in ("1", "ON", "TRUE", "true")
CORPUS = os.path.join(SOURCE, "fuzz", "corpus", "fuzz_decode")


def under_ci():
    return os.environ.get("CI", "") not in ("", "0", "false")


def require(condition, why):
    """Skips the test when condition fails, or fails it under CI, where nothing may be missing."""
    if not condition:
        if under_ci():
            raise AssertionError(why)
        raise unittest.SkipTest(why)


def shared_photos():
    """The shared photos' folder, found as tests/support/SharedPhotos.h finds it, or None."""
    candidates = [os.environ.get("TARQUEL_PHOTOS", "")]
    for up in ("..", os.path.join("..", "..")):
        candidates.append(os.path.join(SOURCE, up, "shared", "data", "photos"))
    for folder in candidates:
        if folder and os.path.isdir(folder):
            return os.path.realpath(folder)
    return None


def photo_paths():
    folder = shared_photos()
    require(folder is not None, "the shared photos are missing (set TARQUEL_PHOTOS)")
    return sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".jpg"))


def fidelity_paths():
    """The decoder's layouts: every JPEG and PNG kind the decoders take, damaged and refused
    ones included (the fuzz target's seeds)."""
    return sorted(os.path.join(CORPUS, name) for name in os.listdir(CORPUS))


def png_bytes(width, height, pixel):
    """An 8-bit RGB PNG whose pixel (x, y) is pixel(x, y), an (r, g, b) tuple."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows)))
            + chunk(b"IEND", b""))


def stripes_png(width, height):
    """An 8-bit grey PNG of stripes three pixels wide, full of edges: slow to decode and analyse
    for its small file (a 4000 x 3000 one, 62 KB, takes a tenth of a second)."""
    light = bytes(200 if (x // 3) & 1 else 20 for x in range(width))
    dark = bytes(20 if (x // 3) & 1 else 200 for x in range(width))
    rows = b"".join(b"\0" + (light if (y // 3) & 1 else dark) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1))
            + chunk(b"IEND", b""))


def with_jpeg_comment(jpeg, text):
    """The JPEG with a comment segment (COM) holding text right after its start marker."""
    body = text.encode()
    return jpeg[:2] + b"\xff\xfe" + struct.pack(">H", len(body) + 2) + body + jpeg[2:]


# The comment that makes the decoder of a test build crash, once inside a decoding worker
# (platform/TestSeams.h: kDecoderCrashComment); builds without the tests have no such seam.
CRASH_COMMENT = "tarquel test seam: crash the decoder"


FIRE = (255, 230, 150)
BLACK = (0, 0, 0)


def flame_png(width=320, height=320):
    """A fire-coloured flame on black: narrow at the top and wide at its base, reaching the
    shape test's lower row, as the painted flame of tests/cli (which the detector calls fire)
    scaled to width x height."""
    def pixel(x, y):
        top, base = 0.15 * height, height - 2
        if y < top or y > base:
            return BLACK
        t = (y - top) / (base - top)
        return FIRE if 0.40 * width - 0.35 * width * t <= x <= 0.60 * width + 0.35 * width * t else BLACK
    return png_bytes(width, height, pixel)


def run_scan(args):
    """tarquel-scan's standard output for args (its exit status is not checked: damaged inputs
    make it 1)."""
    return subprocess.run([SCAN] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=False).stdout.decode("utf-8", "surrogateescape")


def curl(args, timeout=60):
    """(status, headers text, body bytes) of one curl run."""
    folder = tempfile.mkdtemp()
    try:
        body_path = os.path.join(folder, "body")
        head_path = os.path.join(folder, "head")
        done = subprocess.run(["curl", "-sS", "-o", body_path, "-D", head_path, "-w", "%{http_code}"]
                              + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, check=False)
        with open(body_path, "rb") if os.path.exists(body_path) else open(os.devnull, "rb") as body:
            content = body.read()
        with open(head_path, "r", errors="replace") if os.path.exists(head_path) else open(os.devnull) as head:
            headers = head.read()
        return int(done.stdout or b"0"), headers, content
    finally:
        shutil.rmtree(folder)


def header(headers, name):
    """The value of the last header called name in a block of response headers, or None."""
    found = None
    for line in headers.splitlines():
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            found = value.strip()
    return found


def raw_request(port, data, timeout=10, shut=True):
    """Sends data on a new connection and reads until the server closes it: the bytes read."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(data)
        if shut:
            connection.shutdown(socket.SHUT_WR)
        answer = b""
        while True:
            try:
                piece = connection.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not piece:
                break
            answer += piece
        return answer


def status_of(answer):
    match = re.match(rb"HTTP/1\.1 (\d{3})", answer)
    return int(match.group(1)) if match else 0


class Daemon:
    """tarquel-serve on 127.0.0.1 with a port of its own, a configuration file written from
    config (YAML text), JSON logs kept in a file."""

    def __init__(self, config="", args=(), key=None):
        self.folder = tempfile.mkdtemp(prefix="tarquel-serve-test-")
        self.config_path = os.path.join(self.folder, "tarquel.yaml")
        self.key_path = os.path.join(self.folder, "api-key")
        if key is not None:
            with open(self.key_path, "w") as written:
                written.write(key + "\n")
            os.chmod(self.key_path, 0o600)
        self.write_config(config)
        self.port_path = os.path.join(self.folder, "port")
        self.log_path = os.path.join(self.folder, "log")
        command = [SERVE, "--config", self.config_path, "--listen", "127.0.0.1:0",
                   "--port-file", self.port_path, "--log-format", "json"] + list(args)
        if key is not None:
            command += ["--api-key-file", self.key_path]
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.log)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.port_path):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise AssertionError("tarquel-serve did not start:\n" + self.log_text())
            time.sleep(0.02)
        with open(self.port_path) as port:
            self.port = int(port.read())

    def write_config(self, config):
        with open(self.config_path, "w") as written:
            written.write(config)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def log_text(self):
        self.log.flush()
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def log_events(self):
        return [json.loads(line) for line in self.log_text().splitlines() if line.strip()]

    def peak_memory_bytes(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        return 0

    def signal(self, number):
        self.process.send_signal(number)

    def stop(self, timeout=60):
        """SIGTERM, then the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=timeout)
        finally:
            self.log.close()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if not self.log.closed:
            self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


def find_chromium():
    for folder in os.environ.get("PATH", "/usr/bin").split(os.pathsep):
        for name in ("chromium", "chromium-browser"):
            candidate = os.path.join(folder, name)
            if os.access(candidate, os.X_OK):
                return candidate
    return None


class Chromium:
    """Headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe:
    commands on its descriptor 3, answers and events on 4, each a JSON text ended by NUL), with
    one page attached."""

    def __init__(self, extra=()):
        self.profile = tempfile.mkdtemp(prefix="tarquel-chromium-")
        import fcntl
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()

        def above_four(descriptor):
            # So that making them 3 and 4 in the child cannot close one with the other.
            moved = fcntl.fcntl(descriptor, fcntl.F_DUPFD_CLOEXEC, 10)
            os.close(descriptor)
            return moved
        to_browser_read = above_four(to_browser_read)
        from_browser_write = above_four(from_browser_write)
        arguments = [find_chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
                     "--window-size=1100,760", "--hide-scrollbars"]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")  # Chromium will not start as root without it
        arguments += list(extra) + ["about:blank"]
        # The pipe ends become descriptors 3 and 4 of the browser.
        script = 'exec 3<&%d 4>&%d %d<&- %d>&-; exec "$@"' % (to_browser_read, from_browser_write,
                                                              to_browser_read, from_browser_write)
        self.process = subprocess.Popen(["bash", "-c", script, "chromium"] + arguments,
                                        pass_fds=(to_browser_read, from_browser_write),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.pending = b""
        self.events = []
        self.next_id = 0
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "DOM"):
            self.call(domain + ".enable", session=True)

    def _read_message(self, deadline):
        while b"\0" not in self.pending:
            if time.monotonic() > deadline:
                raise AssertionError("Chromium did not answer in time")
            import select
            ready, _, _ = select.select([self.from_browser], [], [], 0.5)
            if ready:
                piece = os.read(self.from_browser, 1 << 20)
                if not piece:
                    raise AssertionError("Chromium closed its pipe")
                self.pending += piece
        message, _, self.pending = self.pending.partition(b"\0")
        return json.loads(message)

    def call(self, method, params=None, session=False, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise AssertionError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for_event(self, method, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for index, event in enumerate(self.events):
                if event.get("method") == method:
                    return self.events.pop(index)
            self.events.append(self._read_message(deadline))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, session=True)
        if "exceptionDetails" in result:
            raise AssertionError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def navigate(self, url):
        self.events.clear()
        self.call("Page.navigate", {"url": url}, session=True)
        self.wait_for_event("Page.loadEventFired")

    def wait_until(self, expression, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.evaluate(expression):
            if time.monotonic() > deadline:
                raise AssertionError("never true: " + expression)
            time.sleep(0.05)

    def drop_file(self, selector, path):
        """A real drag of path from outside the page onto the element's centre."""
        x, y = self.evaluate("(() => { const r = document.querySelector(%s).getBoundingClientRect();"
                             " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))
        data = {"items": [], "files": [path], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.call("Input.dispatchDragEvent", {"type": kind, "x": x, "y": y, "data": data}, session=True)

    def pick_file(self, selector, path):
        """The file chosen in an <input type=file>, as the file dialog would."""
        root = self.call("DOM.getDocument", session=True)["root"]["nodeId"]
        node = self.call("DOM.querySelector", {"nodeId": root, "selector": selector}, session=True)["nodeId"]
        self.call("DOM.setFileInputFiles", {"files": [path], "nodeId": node}, session=True)

    def screenshot(self, path):
        import base64
        shot = self.call("Page.captureScreenshot", {"format": "png"}, session=True)
        with open(path, "wb") as written:
            written.write(base64.b64decode(shot["data"]))

    def close(self):
        try:
            self.call("Browser.close", timeout=10)
        except (AssertionError, OSError):
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)
