"""tarquel-serve as its clients meet it: the real daemon on loopback, driven by curl, by a
DeepStack client built on requests, by raw sockets for what no polite client sends, and by
headless Chromium for the page. Run one class: serve_test.py -v CLASS."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_support import (CORPUS, OUTPUT, SANITIZED, SOURCE, Chromium, Daemon, curl, fidelity_paths,  # noqa: E402
                           CRASH_COMMENT, find_chromium, flame_png, header, photo_paths, raw_request, require,
                           run_scan, status_of, stripes_png, with_jpeg_comment)

try:
    import requests
except ImportError:  # checked by the tests that need it
    requests = None


def content_type_of(path):
    return "image/png" if path.endswith(".png") else "image/jpeg"


def scan_records(paths):
    """tarquel-scan --json's line of each path, in order."""
    lines = run_scan(["--json", "-q", "--jobs", "4"] + paths).splitlines(keepends=True)
    assert len(lines) == len(paths), "tarquel-scan gave %d records for %d paths" % (len(lines), len(paths))
    for line, path in zip(lines, paths):
        assert json.loads(line)["file"] == path
    return lines


def record_named(line, name):
    """The record line with its "file" replaced by name (the rest untouched, byte for byte)."""
    record = json.loads(line)
    prefix = '{"file":' + json.dumps(record["file"], ensure_ascii=False)
    assert line.startswith(prefix)
    return '{"file":' + json.dumps(name, ensure_ascii=False) + line[len(prefix):]


class NativeRoutes(unittest.TestCase):
    def test_every_record_equals_tarquel_scans_raw_and_as_a_form(self):
        paths = photo_paths() + fidelity_paths()
        expected = scan_records(paths)
        with Daemon() as daemon:
            for path, line in zip(paths, expected):
                record = json.loads(line)
                raw = curl(["-H", "Content-Type: " + content_type_of(path), "--data-binary", "@" + path,
                            daemon.url("/v1/analyse")])
                form = curl(["-F", "image=@%s;filename=%s" % (path, path), daemon.url("/v1/analyse")])
                if "error" in record:
                    # No record: the decoder's reason, word for word, as a 422.
                    for status, _, body in (raw, form):
                        self.assertEqual(status, 422, path)
                        self.assertEqual(json.loads(body), {"error": record["error"]}, path)
                    continue
                self.assertEqual(raw[0], 200, path)
                self.assertEqual(raw[2].decode(), record_named(line, "upload"), path)
                self.assertEqual(form[0], 200, path)
                self.assertEqual(form[2].decode(), line, path)
                self.assertEqual(header(form[1], "X-Tarquel-Fire"), "1" if record["fire"] else "0")

    def test_the_overlay_is_the_one_save_overlay_writes(self):
        paths = [p for p in photo_paths() if os.path.basename(p) in ("candles.jpg", "by_the_water.jpg")]
        paths.append(os.path.join(CORPUS, "flame.png"))
        folder = tempfile.mkdtemp()
        run_scan(["-q", "--save-overlay", folder] + paths)
        with Daemon() as daemon:
            for path in paths:
                status, headers, body = curl(["-F", "image=@" + path, daemon.url("/v1/overlay")])
                self.assertEqual(status, 200, path)
                self.assertEqual(header(headers, "Content-Type"), "image/jpeg")
                stem = os.path.splitext(os.path.basename(path))[0]
                with open(os.path.join(folder, stem + ".overlay.jpg"), "rb") as saved:
                    self.assertEqual(body, saved.read(), path)

    def test_a_raw_body_is_named_by_its_content_disposition(self):
        path = os.path.join(CORPUS, "flame.png")
        with Daemon() as daemon:
            status, _, body = curl(["-H", "Content-Type: image/png", "-H",
                                    'Content-Disposition: attachment; filename="yard cam.png"',
                                    "--data-binary", "@" + path, daemon.url("/v1/analyse")])
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body)["file"], "yard cam.png")


def frigate_detections(response_json, labels):
    """The detections as Frigate's deepstack detector reads them: in order, stopping at the first
    prediction under 0.4 or with a label its labelmap lacks. labels maps index to label."""
    detections = []
    for detection in response_json.get("predictions") or []:
        if detection["confidence"] < 0.4:
            break
        index = next((i for i, label in labels.items() if label == detection["label"]), -1)
        if index < 0:
            break
        detections.append((index, float(detection["confidence"]), detection["y_min"], detection["x_min"],
                           detection["y_max"], detection["x_max"]))
    return detections


class DeepStackClient(unittest.TestCase):
    def setUp(self):
        require(requests is not None, "python3-requests is missing; scripts/install-deps.sh installs it")

    def post(self, session, url, image, **data):
        """The request shape of Frigate's plugin and the deepstack Python client: the picture as the
        multipart field "image", the other fields as form fields."""
        return session.post(url, files={"image": image}, data=data, timeout=30)

    def test_predictions_agree_with_every_verdict(self):
        paths = photo_paths() + fidelity_paths()
        records = [json.loads(line) for line in scan_records(paths)]
        with Daemon() as daemon, requests.Session() as session:
            for path, record in zip(paths, records):
                with open(path, "rb") as picture:
                    image = picture.read()
                answer = self.post(session, daemon.url("/v1/vision/detection"), image, min_confidence="0.4")
                if "error" in record:
                    self.assertEqual(answer.status_code, 400, path)
                    self.assertEqual(answer.json()["error"], "invalid image file")
                    self.assertEqual(answer.json()["tarquel"]["error"], record["error"])
                    continue
                self.assertEqual(answer.status_code, 200, path)
                body = answer.json()
                self.assertTrue(body["success"])
                found = frigate_detections(body, {0: "fire"})
                self.assertEqual(len(found), 1 if record["fire"] else 0, path)
                self.assertEqual(body["count"], len(body["predictions"]))
                record["file"] = "image"  # requests names the part after its field
                self.assertEqual(body["tarquel"], record)
                for _, confidence, y_min, x_min, y_max, x_max in found:
                    self.assertEqual(confidence, 1.0)
                    self.assertTrue(0 <= x_min < x_max <= record["width"], (path, x_min, x_max))
                    self.assertTrue(0 <= y_min < y_max <= record["height"], (path, y_min, y_max))

    def test_the_custom_model_route_with_a_key_the_list_and_the_pings(self):
        fire = flame_png()
        with Daemon(key="k3y-for-tests") as daemon, requests.Session() as session:
            custom = daemon.url("/v1/vision/custom/fire")
            answer = self.post(session, custom, fire, api_key="k3y-for-tests", min_confidence="0.45")
            self.assertEqual(answer.status_code, 200, answer.text)
            body = answer.json()
            self.assertEqual(len(frigate_detections(body, {0: "fire"})), 1)
            prediction = body["predictions"][0]
            self.assertEqual(prediction["label"], "fire")
            # The flame spans rows 48 .. 318 and, at its base, columns 16 .. 304 of 320.
            self.assertTrue(10 < prediction["x_min"] < 40 and 280 < prediction["x_max"] < 310, prediction)
            self.assertTrue(40 < prediction["y_min"] < 60 and 300 < prediction["y_max"] <= 320, prediction)
            self.assertIsInstance(body["inferenceMs"], int)
            self.assertGreaterEqual(body["processMs"], body["inferenceMs"])
            self.assertGreater(body["duration"], 0)
            # A labelmap without "fire" reads nothing, as Frigate would.
            self.assertEqual(frigate_detections(body, {0: "person"}), [])
            # Bearer works as well as the form's field.
            answer = session.post(custom, files={"image": fire}, headers={"Authorization": "Bearer k3y-for-tests"})
            self.assertEqual(answer.status_code, 200)
            for data in ({}, {"api_key": "wrong"}):
                answer = self.post(session, custom, fire, **data)
                self.assertEqual(answer.status_code, 401)
                self.assertEqual(answer.json(), {"success": False, "error": "Incorrect api key", "duration": 0})
            listed = session.post(daemon.url("/v1/vision/custom/list"), data={"api_key": "k3y-for-tests"})
            self.assertEqual(listed.json(), {"success": True, "models": ["fire"]})
            for ping in ("/v1/server/status/ping", "/v1/status/ping"):
                self.assertEqual(session.get(daemon.url(ping)).json(), {"success": True})
            self.assertNotIn("k3y-for-tests", daemon.log_text())

    def test_the_errors_deepstack_clients_expect(self):
        with Daemon() as daemon, requests.Session() as session:
            url = daemon.url("/v1/vision/detection")
            cases = [
                (session.post(url, files={"picture": flame_png()}), 400, "No valid image file found"),
                (session.post(url, data={"image": "not a file"}), 400, "No valid image file found"),
                (self.post(session, url, b"GIF89a not a picture"), 400, "invalid image file"),
                (self.post(session, url, flame_png(), min_confidence="1.5"), 400,
                 "min_confidence must be a number from 0 to 1"),
                (self.post(session, url, flame_png(), min_confidence="lots"), 400,
                 "min_confidence must be a number from 0 to 1"),
            ]
            for answer, status, error in cases:
                self.assertEqual(answer.status_code, status, answer.text)
                body = answer.json()
                self.assertEqual((body["success"], body["error"], body["duration"]), (False, error, 0))


class Errors(unittest.TestCase):
    """Every error status of the service, each from a real request."""

    def test_statuses_of_malformed_unauthorised_and_misrouted_requests(self):
        path = os.path.join(CORPUS, "flame.png")
        with Daemon("server:\n  max_header: 4K\n", key="native-key") as daemon:
            bearer = ["-H", "Authorization: Bearer native-key"]
            cases = [
                (curl(["-H", "Content-Type: image/png", "--data-binary", "@" + path, daemon.url("/v1/analyse")]),
                 401, "missing API key"),
                (curl(["-H", "Authorization: Bearer nope", "-H", "Content-Type: image/png", "--data-binary",
                       "@" + path, daemon.url("/v1/analyse")]), 401, "wrong API key"),
                (curl(bearer + ["-H", "Content-Type: text/plain", "--data-binary", "@" + path,
                                daemon.url("/v1/analyse")]), 415, "not a picture type"),
                (curl(bearer + ["-H", "Content-Type: multipart/form-data; boundary=xyz", "--data-binary",
                                "--xyz\r\nno headers", daemon.url("/v1/analyse")]), 400, "malformed multipart"),
                (curl(bearer + ["-F", "other=@" + path, daemon.url("/v1/analyse")]), 400, "field 'image'"),
                (curl(bearer + ["-H", "Content-Type: image/jpeg", "--data-binary", "@" + os.path.join(
                    CORPUS, "unsupported-lossless.jpg"), daemon.url("/v1/analyse")]), 422, "lossless"),
                (curl([daemon.url("/v1/nothing")]), 404, "no such route"),
                (curl([daemon.url("/v1/analyse")]), 405, "method not allowed"),
                (curl(["-H", "X-Big: " + "b" * 5000, daemon.url("/livez")]), 431, "head is over 4096 bytes"),
            ]
            for (status, headers, body), expected, error in cases:
                self.assertEqual(status, expected, body)
                self.assertIn(error, json.loads(body)["error"])
                self.assertEqual(header(headers, "Content-Type"), "application/json")
            self.assertEqual(header(cases[0][0][1], "WWW-Authenticate"), "Bearer")
            self.assertEqual(header(cases[7][0][1], "Allow"), "POST")
            # The right key is let in.
            status, _, _ = curl(bearer + ["-H", "Content-Type: image/png", "--data-binary", "@" + path,
                                          daemon.url("/v1/analyse")])
            self.assertEqual(status, 200)
            # A request line that is not HTTP.
            answer = raw_request(daemon.port, b"HELLO THERE\r\n\r\n")
            self.assertEqual(status_of(answer), 400, answer)
            self.assertIn(b"malformed request", answer)
            self.assertNotIn("native-key", daemon.log_text())

    def test_413_for_bodies_over_the_limit_and_pictures_over_the_memory_budget(self):
        photo = [p for p in photo_paths() if p.endswith("candles.jpg")][0]
        with Daemon("server:\n  max_body: 64K\n") as daemon:
            # Declared by Content-Length: refused before the body is read.
            status, _, body = curl(["-H", "Content-Type: image/jpeg", "--data-binary", "@" + photo,
                                    daemon.url("/v1/analyse")])
            self.assertEqual(status, 413)
            self.assertEqual(json.loads(body)["error"], "the body is over the limit of 65536 bytes")
            # Chunked, so only counting finds it.
            status, _, body = curl(["-H", "Content-Type: image/jpeg", "-H", "Transfer-Encoding: chunked",
                                    "--data-binary", "@" + photo, daemon.url("/v1/analyse")])
            self.assertEqual(status, 413)
        with Daemon("analysis:\n  max_memory: 2M\n") as daemon:
            status, _, body = curl(["-H", "Content-Type: image/jpeg", "--data-binary", "@" + photo,
                                    daemon.url("/v1/analyse")])
            self.assertEqual(status, 413)
            self.assertIn("more than the memory budget of 2 MiB", json.loads(body)["error"])

    def test_504_past_the_picture_timeout_in_the_worker_and_in_process(self):
        folder = tempfile.mkdtemp()
        slow = os.path.join(folder, "stripes.png")
        with open(slow, "wb") as written:
            written.write(stripes_png(4000, 3000))  # a tenth of a second or more to analyse
        upload = ["-H", "Content-Type: image/png", "--data-binary", "@" + slow]
        # In the worker as the file says, and in-process as the command line says over it.
        for sandbox, args in (("worker", []), ("in-process", ["--no-sandbox", "--picture-timeout", "0.001"])):
            config = "analysis:\n  jobs: 1\n  sandbox: true\n  picture_timeout: %s\n" % ("0.001" if not args else "60")
            with Daemon(config, args=args) as daemon:
                # Twice on the one job: the first picture is cut off at its deadline (its worker
                # killed and replaced, or its decoding stopped), so the second finds the job free.
                started = time.monotonic()
                for _ in range(2):
                    status, _, body = curl(upload + [daemon.url("/v1/analyse")])
                    self.assertEqual(status, 504, sandbox + " " + body.decode(errors="replace"))
                    self.assertEqual(json.loads(body)["error"], "took longer than 0.001 s")
                self.assertLess(time.monotonic() - started, 10 if SANITIZED else 2)
                self.assertEqual(curl([daemon.url("/livez")])[0], 200)
                answered = [e["status"] for e in daemon.log_events() if e["msg"] == "request"]
                self.assertEqual(answered.count(504), 2, daemon.log_text())
        shutil.rmtree(folder)

    def test_500_for_a_crashed_worker_which_is_replaced(self):
        with open(os.path.join(CORPUS, "flame.jpg"), "rb") as read:
            flame = read.read()
        folder = tempfile.mkdtemp()
        crashing = os.path.join(folder, "crash.jpg")
        with open(crashing, "wb") as written:
            written.write(with_jpeg_comment(flame, CRASH_COMMENT))
        crash = ["-H", "Content-Type: image/jpeg", "--data-binary", "@" + crashing]
        plain = ["-H", "Content-Type: image/jpeg", "--data-binary", "@" + os.path.join(CORPUS, "flame.jpg")]
        # By default the service decodes in its workers: the crash costs that request alone.
        with Daemon("analysis:\n  jobs: 1\n") as daemon:
            for _ in range(2):
                status, _, body = curl(crash + [daemon.url("/v1/analyse")])
                self.assertEqual(status, 500, body)
                self.assertTrue(json.loads(body)["error"].startswith("the decoding worker failed: "), body)
                status, _, body = curl(plain + [daemon.url("/v1/analyse")])
                self.assertEqual(status, 200, body)
            self.assertIsNone(daemon.process.poll())
            self.assertEqual(curl([daemon.url("/livez")])[0], 200)
        # In the service's own process the seam is never armed: the same bytes are a flame.
        with Daemon("analysis:\n  sandbox: false\n") as daemon:
            status, _, body = curl(crash + [daemon.url("/v1/analyse")])
            self.assertEqual(status, 200, body)
            self.assertEqual(json.loads(body)["width"], 40)
        shutil.rmtree(folder)

    def test_503_with_retry_after_when_every_place_is_taken(self):
        with Daemon("analysis:\n  jobs: 1\n  queue: 1\n") as daemon:
            # Two uploads that send their heads and hold their bodies back take both places.
            held = []
            for _ in range(2):
                connection = socket.create_connection(("127.0.0.1", daemon.port))
                connection.sendall(b"POST /v1/analyse HTTP/1.1\r\nHost: x\r\nContent-Type: image/png\r\n"
                                   b"Content-Length: 100000\r\n\r\n")
                held.append(connection)
            time.sleep(0.3)
            status, headers, body = curl(["-H", "Content-Type: image/png", "--data-binary",
                                          "@" + os.path.join(CORPUS, "flame.png"), daemon.url("/v1/analyse")])
            self.assertEqual(status, 503)
            self.assertEqual(header(headers, "Retry-After"), "1")
            self.assertIn("busy", json.loads(body)["error"])
            # The operations routes still answer.
            self.assertEqual(curl([daemon.url("/livez")])[0], 200)
            for connection in held:
                connection.close()
            time.sleep(0.3)
            self.assertEqual(curl(["-H", "Content-Type: image/png", "--data-binary",
                                   "@" + os.path.join(CORPUS, "flame.png"), daemon.url("/v1/analyse")])[0], 200)


# Polls GET /livez on its own connection every 20 ms until the stop file appears, then prints
# the slowest answer, the number of answers and of failures as JSON. A process of its own, so
# that the load's threads cannot delay its clock.
LIVEZ_POLLER = r"""
import json, os, socket, sys, time
port, stop = int(sys.argv[1]), sys.argv[2]
slowest, answers, failures = 0.0, 0, 0
while not os.path.exists(stop):
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"GET /livez HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                piece = s.recv(4096)
                if not piece:
                    break
                data += piece
        ok = data.startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    slowest = max(slowest, time.monotonic() - start)
    answers += 1 if ok else 0
    failures += 0 if ok else 1
    time.sleep(0.02)
print(json.dumps({"slowest": slowest, "answers": answers, "failures": failures}))
"""


class LivezPoller:
    def __init__(self, port):
        self.stop_path = tempfile.mktemp()
        self.process = subprocess.Popen([sys.executable, "-c", LIVEZ_POLLER, str(port), self.stop_path],
                                        stdout=subprocess.PIPE)

    def finish(self):
        open(self.stop_path, "w").close()
        result = json.loads(self.process.communicate(timeout=30)[0])
        os.unlink(self.stop_path)
        return result


def read_all(connection):
    answer = b""
    while True:
        try:
            piece = connection.recv(65536)
        except (ConnectionResetError, socket.timeout, OSError):
            break
        if not piece:
            break
        answer += piece
    return answer


def stream_body(port, head, total, chunked):
    """Sends head, then up to total zero bytes (in chunks when chunked) as fast as the server
    takes them, while reading its answer; (answer, bytes sent)."""
    connection = socket.create_connection(("127.0.0.1", port), timeout=30)
    answer = []
    reader = threading.Thread(target=lambda: answer.append(read_all(connection)))
    reader.start()
    block = b"\0" * (1 << 20)
    if chunked:
        block = b"%x\r\n" % len(block) + block + b"\r\n"
    sent = 0
    try:
        connection.sendall(head)
        while sent < total:
            connection.sendall(block)
            sent += 1 << 20
        if chunked:
            connection.sendall(b"0\r\n\r\n")
    except OSError:
        pass
    reader.join(timeout=60)
    connection.close()
    return answer[0] if answer else b"", sent


class Limits(unittest.TestCase):
    def test_a_client_sending_a_byte_at_a_time_is_cut_off(self):
        with Daemon("server:\n  header_timeout: 1\n  body_timeout: 1\n") as daemon:
            head = b"POST /v1/analyse HTTP/1.1\r\nHost: x\r\nContent-Type: image/png\r\nContent-Length: 1000\r\n\r\n"
            # The head a byte at a time; then a whole head and its body a byte at a time.
            for sent_whole, trickled in ((b"", head), (head, b"x" * 1000)):
                connection = socket.create_connection(("127.0.0.1", daemon.port), timeout=10)
                connection.sendall(sent_whole)
                start = time.monotonic()

                def trickle():
                    try:
                        for byte in trickled:
                            connection.sendall(bytes([byte]))
                            time.sleep(0.2)
                    except OSError:
                        pass
                sender = threading.Thread(target=trickle)
                sender.start()
                answer = read_all(connection)
                elapsed = time.monotonic() - start
                connection.close()
                sender.join()
                # The connection is closed at the deadline (as nginx does, without an answer).
                self.assertEqual(answer, b"")
                self.assertTrue(0.9 < elapsed < 3, elapsed)
            # The deadline closes the socket; the event is logged just after.
            deadline = time.monotonic() + 10
            while True:
                cut = [e["error"] for e in daemon.log_events() if e["msg"] == "request" and e["status"] == 408]
                if len(cut) >= 2 or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            self.assertEqual(cut, ["the request's head did not arrive in time",
                                   "the request's body did not arrive in time"])
            self.assertEqual(curl([daemon.url("/livez")])[0], 200)

    def test_a_gibibyte_body_is_refused_and_never_held(self):
        with Daemon() as daemon:
            before = daemon.peak_memory_bytes()
            declared = (b"POST /v1/analyse HTTP/1.1\r\nHost: x\r\nContent-Type: image/jpeg\r\n"
                        b"Content-Length: %d\r\n\r\n" % (1 << 30))
            answer, _ = stream_body(daemon.port, declared, 1 << 30, chunked=False)
            self.assertEqual(status_of(answer), 413, answer[:200])
            self.assertIn(b"over the limit of 33554432 bytes", answer)
            # Under the sanitizers, freed memory waits in AddressSanitizer's quarantine.
            slack = 4 if SANITIZED else 1
            self.assertLess(daemon.peak_memory_bytes() - before, slack * (16 << 20))
            chunked = (b"POST /v1/analyse HTTP/1.1\r\nHost: x\r\nContent-Type: image/jpeg\r\n"
                       b"Transfer-Encoding: chunked\r\n\r\n")
            answer, sent = stream_body(daemon.port, chunked, 1 << 30, chunked=True)
            self.assertEqual(status_of(answer), 413, answer[:200])
            # Read up to the limit, at most twice the limit held while the body grew.
            self.assertLess(daemon.peak_memory_bytes() - before, slack * (80 << 20))
            self.assertEqual(curl([daemon.url("/livez")])[0], 200)

    def test_200_connections_against_a_queue_of_16(self):
        photo = [p for p in photo_paths() if p.endswith("by_the_water.jpg")][0]
        expected = record_named(scan_records([photo])[0], "upload").encode()
        with open(photo, "rb") as picture:
            body = picture.read()
        request = (b"POST /v1/analyse HTTP/1.1\r\nHost: x\r\nContent-Type: image/jpeg\r\nConnection: close\r\n"
                   b"Content-Length: %d\r\n\r\n" % len(body)) + body
        clients = 200
        with Daemon("analysis:\n  jobs: 2\n  queue: 16\n") as daemon:
            poller = LivezPoller(daemon.port)
            start = threading.Barrier(clients)
            answers = [b""] * clients

            def client(index):
                with socket.create_connection(("127.0.0.1", daemon.port), timeout=120) as connection:
                    start.wait()
                    try:
                        connection.sendall(request)
                    except OSError:
                        pass
                    answers[index] = read_all(connection)
            threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            polled = poller.finish()
            peak = daemon.peak_memory_bytes()
            statuses = [status_of(answer) for answer in answers]
            answered = statuses.count(200)
            refused = statuses.count(503)
            self.assertEqual(answered + refused, clients, sorted(set(statuses)))
            self.assertGreaterEqual(answered, 18)
            self.assertGreater(refused, 0)
            for answer, status in zip(answers, statuses):
                head, _, content = answer.partition(b"\r\n\r\n")
                if status == 200:
                    self.assertEqual(content, expected)
                else:
                    self.assertIn(b"\r\nRetry-After: 1\r\n", head)
            self.assertEqual(polled["failures"], 0, polled)
            self.assertGreater(polled["answers"], 0, polled)
            # The sanitizers make every instruction several times slower, the server's included.
            self.assertLess(polled["slowest"], 0.5 if SANITIZED else 0.1, polled)
            # 18 bodies of 1.1 MB, 2 analyses of 4 MP at 8 bytes a pixel, the connections' buffers.
            bound = (1536 if SANITIZED else 256) << 20
            self.assertLess(peak, bound, "peak %.0f MiB" % (peak / 2**20))
            with open(os.path.join(OUTPUT, "load-200.json"), "w") as kept:
                json.dump({"answered": answered, "refused": refused, "livez": polled,
                           "peak_mib": peak / 2**20}, kept)


class Operations(unittest.TestCase):
    def test_json_log_lines_carry_the_request_id(self):
        with Daemon() as daemon:
            status, headers, _ = curl(["-H", "X-Request-Id: cam-7.42", "-F",
                                       "image=@%s;filename=\"evil\x1b]0;x\x07\u202e\x9b.png\"" % os.path.join(CORPUS, "flame.png"),
                                       daemon.url("/v1/analyse")])
            self.assertEqual(status, 200)
            self.assertEqual(header(headers, "X-Request-Id"), "cam-7.42")
            status, headers, _ = curl([daemon.url("/nothing")])
            generated = header(headers, "X-Request-Id")
            self.assertRegex(generated, r"^[0-9a-f]{16}$")
            events = daemon.log_events()  # every line is one JSON object
            requests_logged = {event["request_id"]: event for event in events if event["msg"] == "request"}
            first = requests_logged["cam-7.42"]
            self.assertEqual((first["level"], first["method"], first["route"], first["status"], first["verdict"]),
                             ("info", "POST", "/v1/analyse", 200, "fire"))
            self.assertEqual(first["file"], "evil\x1b]0;x\x07\u202e\x9b.png")
            for raw in ("\x1b", "\u202e", "\x9b"):
                self.assertNotIn(raw, daemon.log_text())
            self.assertEqual(requests_logged[generated]["status"], 404)
            self.assertRegex(events[0]["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")

    def test_plain_text_logs_on_a_terminal(self):
        import pty
        leader, follower = pty.openpty()
        folder = tempfile.mkdtemp()
        port_file = os.path.join(folder, "port")
        process = subprocess.Popen([os.environ["TARQUEL_SERVE"], "--listen", "127.0.0.1:0", "--port-file",
                                    port_file], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=follower)
        os.close(follower)
        try:
            deadline = time.monotonic() + 20
            while not os.path.exists(port_file) and time.monotonic() < deadline:
                time.sleep(0.02)
            with open(port_file) as read:
                port = int(read.read())
            curl(["-F", "image=@%s;filename=a\x1bb.png" % os.path.join(CORPUS, "flame.png"),
                  "http://127.0.0.1:%d/v1/analyse" % port])
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=30), 0)
            text = b""
            while True:
                try:
                    piece = os.read(leader, 65536)
                except OSError:
                    break
                if not piece:
                    break
                text += piece
        finally:
            if process.poll() is None:
                process.kill()
            os.close(leader)
        lines = text.decode().splitlines()
        self.assertRegex(lines[0], r"^\d{4}-\d\d-\d\dT[\d:.]+Z info listening address=127\.0\.0\.1 port=%d " % port)
        request = [line for line in lines if " info request " in line][0]
        self.assertIn(r"file=a\x1bb.png", request)
        self.assertIn("verdict=fire", request)

    def test_metrics_in_prometheus_text_format(self):
        with Daemon() as daemon:
            for name, expected in (("flame.png", 200), ("flame.jpg", 200), ("unsupported-lossless.jpg", 422)):
                self.assertEqual(curl(["-F", "image=@" + os.path.join(CORPUS, name),
                                       daemon.url("/v1/analyse")])[0], expected)
            curl([daemon.url("/nothing")])
            status, headers, body = curl([daemon.url("/metrics")])
            self.assertEqual(status, 200)
            self.assertEqual(header(headers, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8")
            samples, types = {}, {}
            for line in body.decode().splitlines():
                if line.startswith("# TYPE "):
                    _, _, family, kind = line.split(" ")
                    types[family] = kind
                    continue
                if line.startswith("#"):
                    self.assertTrue(line.startswith("# HELP "), line)
                    continue
                match = re.fullmatch(r'([a-z_]+)(\{[a-z_]+="[^"]*"(?:,[a-z_]+="[^"]*")*\})? (\S+)', line)
                self.assertIsNotNone(match, line)
                family = re.sub(r"_(bucket|sum|count)$", "", match.group(1))
                self.assertIn(family if family in types else match.group(1), types, line)
                samples[match.group(1) + (match.group(2) or "")] = float(match.group(3))
            self.assertEqual(types["tarquel_http_requests_total"], "counter")
            self.assertEqual(types["tarquel_analysis_seconds"], "histogram")
            self.assertEqual(samples['tarquel_http_requests_total{route="/v1/analyse",status="200"}'], 2)
            self.assertEqual(samples['tarquel_http_requests_total{route="/v1/analyse",status="422"}'], 1)
            self.assertEqual(samples['tarquel_http_requests_total{route="other",status="404"}'], 1)
            self.assertEqual(samples['tarquel_pictures_total{verdict="fire"}'], 1)
            self.assertEqual(samples['tarquel_pictures_total{verdict="no_fire"}'], 1)
            self.assertEqual(samples['tarquel_pictures_total{verdict="error"}'], 1)
            self.assertEqual(samples["tarquel_analysis_seconds_count"], 3)
            self.assertEqual(samples['tarquel_analysis_seconds_bucket{le="+Inf"}'], 3)
            buckets = [value for key, value in samples.items() if key.startswith("tarquel_analysis_seconds_bucket")]
            self.assertEqual(buckets, sorted(buckets))
            self.assertEqual(samples["tarquel_analyses_in_flight"], 0)
            self.assertEqual(samples["tarquel_requests_queued"], 0)
            self.assertEqual(samples['tarquel_requests_rejected_total{reason="queue_full"}'], 0)

    def hold_upload(self, daemon, body):
        """A connection that has sent the head of an analysis and holds its body back."""
        connection = socket.create_connection(("127.0.0.1", daemon.port), timeout=30)
        connection.sendall(b"POST /v1/analyse HTTP/1.1\r\nHost: x\r\nContent-Type: image/png\r\n"
                           b"Content-Length: %d\r\n\r\n" % len(body))
        time.sleep(0.3)
        return connection

    def test_sigterm_answers_the_requests_in_work_refuses_new_ones_and_exits_0(self):
        picture = flame_png()
        daemon = Daemon("server:\n  drain_timeout: 10\n")
        try:
            held = self.hold_upload(daemon, picture)
            self.assertEqual(curl([daemon.url("/readyz")])[:3:2], (200, b"ready\n"))
            daemon.signal(signal.SIGTERM)
            time.sleep(0.3)
            self.assertEqual(curl([daemon.url("/readyz")])[:3:2], (503, b"draining\n"))
            self.assertEqual(curl([daemon.url("/livez")])[0], 200)
            status, headers, body = curl(["-H", "Content-Type: image/png", "--data-binary", "@" + os.path.join(
                CORPUS, "flame.png"), daemon.url("/v1/analyse")])
            self.assertEqual((status, json.loads(body)["error"]), (503, "the service is shutting down"))
            self.assertEqual(header(headers, "Retry-After"), "1")
            self.assertIsNone(daemon.process.poll())
            start = time.monotonic()
            held.sendall(picture)
            answer = read_all(held)
            held.close()
            self.assertEqual(status_of(answer), 200, answer[:300])
            self.assertIn(b'"fire":true', answer)
            self.assertIn(b"Connection: close", answer)
            self.assertEqual(daemon.process.wait(timeout=10), 0)
            self.assertLess(time.monotonic() - start, 3)
            messages = [event["msg"] for event in daemon.log_events()]
            self.assertIn("draining", messages)
            self.assertEqual(messages[-1], "stopped")
        finally:
            daemon.close()

    def test_a_drain_that_runs_out_of_time_exits_1_at_the_stated_time(self):
        daemon = Daemon("server:\n  drain_timeout: 1\n")
        try:
            held = self.hold_upload(daemon, b"x" * 1000)
            start = time.monotonic()
            daemon.signal(signal.SIGTERM)
            self.assertEqual(daemon.process.wait(timeout=10), 1)
            self.assertTrue(0.9 < time.monotonic() - start < 2.5)
            self.assertIn("the drain ran out of time", daemon.log_text())
            held.close()
        finally:
            daemon.close()

    def test_sighup_reloads_the_configuration_and_keeps_it_when_the_new_one_is_wrong(self):
        picture = ["-H", "Content-Type: image/png", "--data-binary", "@" + os.path.join(CORPUS, "flame.png")]
        with Daemon("analysis:\n  queue: 4\n") as daemon:
            self.assertEqual(curl(picture + [daemon.url("/v1/analyse")])[0], 200)
            with open(daemon.key_path, "w") as key:
                key.write("turned-key\n")
            daemon.write_config("server:\n  api_key_file: %s\n  listen: 127.0.0.1:1\n" % daemon.key_path)

            def wait_for(count, message):
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline:
                    if sum(1 for e in daemon.log_events() if e["msg"] == message) >= count:
                        return
                    time.sleep(0.05)
                self.fail("no '%s' in the log:\n%s" % (message, daemon.log_text()))
            daemon.signal(signal.SIGHUP)
            wait_for(1, "reloaded")
            self.assertEqual(curl(picture + [daemon.url("/v1/analyse")])[0], 401)
            bearer = ["-H", "Authorization: Bearer turned-key"]
            self.assertEqual(curl(bearer + picture + [daemon.url("/v1/analyse")])[0], 200)
            daemon.write_config("server:\n  api_key_file: %s\n  bogus: 1\n" % daemon.key_path)
            daemon.signal(signal.SIGHUP)
            wait_for(1, "reload refused: the settings in use are kept")
            refused = [e for e in daemon.log_events() if e["msg"].startswith("reload refused")][0]
            self.assertEqual(refused["line"], 3)
            self.assertIn("unknown key 'server.bogus'", refused["error"])
            self.assertEqual(curl(picture + [daemon.url("/v1/analyse")])[0], 401)
            self.assertEqual(curl(bearer + picture + [daemon.url("/v1/analyse")])[0], 200)
            self.assertNotIn("turned-key", daemon.log_text())

    def test_check_config_names_the_line_of_each_error(self):
        folder = tempfile.mkdtemp()
        path = os.path.join(folder, "tarquel.yaml")
        with open(path, "w") as config:
            config.write("server:\n  listen: 127.0.0.1:8325\n  max_body: huge\nanalysis:\n  queue: -1\nmqtt: {}\n")
        checked = subprocess.run([os.environ["TARQUEL_SERVE"], "--config", path, "--check-config"],
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 2)
        self.assertEqual([line.split(": ")[0] for line in checked.stderr.splitlines()],
                         [path + ":3", path + ":5", path + ":6"])
        self.assertIn("unknown section 'mqtt'", checked.stderr)
        with open(path, "w") as config:
            config.write("server:\n  listen: 127.0.0.1:8325\n  api_key_file: %s/missing\n" % folder)
        checked = subprocess.run([os.environ["TARQUEL_SERVE"], "--config", path, "--check-config"],
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 2)
        self.assertIn("cannot read the API key file", checked.stderr)
        with open(path, "w") as config:
            config.write("server:\n  listen: 127.0.0.1:8325\nlog:\n  format: json\n")
        # The file after --config, or after --check-config itself.
        for words in (["--config", path, "--check-config"], ["--check-config", path]):
            checked = subprocess.run([os.environ["TARQUEL_SERVE"]] + words, capture_output=True, text=True)
            self.assertEqual((checked.returncode, checked.stdout), (0, path + ": ok\n"), words)
        checked = subprocess.run([os.environ["TARQUEL_SERVE"], "--check-config", path, "--config", path + "x"],
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 2)
        self.assertIn("name two files", checked.stderr)

    def test_names_in_its_messages_cannot_drive_a_terminal(self):
        # OSC 52 (the clipboard), OSC 0 (the title), a forged line and a raw C1 byte, in a
        # configuration file's name, an option's value and an unknown option.
        hostile = "x\x1b]52;c;cHduZWQ=\x07\x1b]0;owned\x07\ntarquel-serve: forged\x9b"
        folder = tempfile.mkdtemp()
        path = os.path.join(folder, hostile)
        with open(path, "w") as config:
            config.write("server:\n  max_body: huge\n")
        serve = os.environ["TARQUEL_SERVE"]
        for words in (["--check-config", path],
                       ["--check-config", path, "--config", path + "x"],
                       ["--listen", hostile],
                       ["--max-body", hostile],
                       ["--jobs", hostile],
                       ["--" + hostile]):
            checked = subprocess.run([serve] + words, capture_output=True)
            self.assertEqual(checked.returncode, 2, words)
            shown = checked.stderr.decode("utf-8", "surrogateescape")
            self.assertIn("\\x1b]52;c;", shown, words)
            for raw in ("\x1b", "\x07", "\x9b"):
                self.assertNotIn(raw, shown, words)
            self.assertFalse(any(line.startswith("tarquel-serve: forged") for line in shown.splitlines()),
                             shown)

    def test_the_shipped_unit_manifest_and_documented_configurations_are_valid(self):
        serve = os.environ["TARQUEL_SERVE"]
        folder = tempfile.mkdtemp()
        # The systemd unit, with the path cmake --install fills in.
        require(shutil.which("systemd-analyze") is not None, "systemd-analyze is missing")
        with open(os.path.join(SOURCE, "res", "tarquel-serve.service")) as unit:
            text = unit.read()
        self.assertIn("ExecStart=@TARQUEL_SERVE_BIN@ --config /etc/tarquel/tarquel.yaml\n", text)
        unit_path = os.path.join(folder, "tarquel-serve.service")
        with open(unit_path, "w") as written:
            written.write(text.replace("@TARQUEL_SERVE_BIN@", serve))
        verified = subprocess.run(["systemd-analyze", "verify", "--man=no", unit_path], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        # The configurations of the package, of the Kubernetes manifest and of docs/SERVE.md
        # pass --check-config.
        with open(os.path.join(SOURCE, "res", "tarquel.yaml")) as shipped:
            packaged = shipped.read()
        with open(os.path.join(SOURCE, "deploy", "tarquel-serve.yaml")) as manifest:
            lines = manifest.read().splitlines()
        start = lines.index("  tarquel.yaml: |") + 1
        block = []
        for line in lines[start:]:
            if line and not line.startswith("    "):
                break
            block.append(line[4:])
        with open(os.path.join(SOURCE, "docs", "SERVE.md")) as page:
            documented = re.findall(r"```yaml\n# tarquel\.yaml[^\n]*\n(.*?)```", page.read(), re.S)
        self.assertGreaterEqual(len(documented), 1)
        for index, config in enumerate([packaged, "\n".join(block)] + documented):
            path = os.path.join(folder, "config-%d.yaml" % index)
            with open(path, "w") as written:
                # The key files they name do not exist here; the keys are checked by name only.
                written.write(re.sub(r"api_key_file: .*", "api_key_file: " + os.path.join(folder, "key"), config))
            with open(os.path.join(folder, "key"), "w") as key:
                key.write("k\n")
            checked = subprocess.run([serve, "--config", path, "--check-config"], capture_output=True, text=True)
            self.assertEqual(checked.returncode, 0, config + checked.stderr)


def report_words(text_line, chinese=False):
    """The evidence in words as tarquel-scan's report words it, made from its text line
    ("no fire  colour 419 > 90, shape fails a (top 15567 ≥ bottom 13791)  edges ...")."""
    match = re.match(r"^(?:fire   |no fire)  colour (\d+) ([>≤]) (\d+), (.*?)  edges ", text_line)
    colour, passed, threshold, shape = match.group(1), match.group(2) == ">", match.group(3), match.group(4)
    failure = shape[len("shape fails "):] if shape.startswith("shape fails ") else ""
    if chinese:
        if not passed:
            return "颜色识别 %s ≤ %s" % (colour, threshold)
        if shape != "shape passes":
            return "颜色识别 %s > %s，形状识别未通过" % (colour, threshold) + ("：" + failure if failure else "")
        return "颜色识别 %s > %s，形状识别通过" % (colour, threshold)
    if not passed:
        return "colour %s ≤ %s" % (colour, threshold)
    if shape != "shape passes":
        return "colour %s > %s, shape test failed" % (colour, threshold) + (": " + failure if failure else "")
    return "colour %s > %s, shape test passed" % (colour, threshold)


class Page(unittest.TestCase):
    """The page of GET / in a real headless Chromium: a photo dropped or picked, the verdict,
    the evidence in words and the overlay it shows, looked at in a screenshot."""

    SHOWN = ("[document.body.dataset.state, document.getElementById('verdict').textContent,"
             " document.getElementById('reason').textContent, document.getElementById('figures').textContent,"
             " document.getElementById('name').textContent, document.getElementById('overlay').naturalWidth]")
    FINISHED = "['done', 'error', 'key'].includes(document.body.dataset.state)"

    def setUp(self):
        require(find_chromium() is not None, "chromium is missing; scripts/install-deps.sh installs it")

    def test_a_dropped_fire_photo_shows_the_verdict_the_evidence_and_the_overlay(self):
        folder = tempfile.mkdtemp()
        fire = os.path.join(folder, "flame on black.png")
        with open(fire, "wb") as written:
            written.write(flame_png(400, 300))
        line = run_scan([fire])
        with Daemon() as daemon:
            status, headers, _ = curl([daemon.url("/")])
            self.assertEqual(status, 200)
            policy = header(headers, "Content-Security-Policy")
            self.assertRegex(policy, r"^default-src 'none'; script-src 'sha256-[A-Za-z0-9+/]{43}='; "
                                     r"style-src 'sha256-[A-Za-z0-9+/]{43}='; img-src blob:; connect-src 'self'")
            browser = Chromium()
            try:
                browser.navigate(daemon.url("/"))
                # The inline script and style ran under that policy.
                self.assertEqual(browser.evaluate("document.querySelector('h1').textContent"),
                                 "Tarquel: is there fire in this photo?")
                self.assertEqual(browser.evaluate("getComputedStyle(document.getElementById('drop')).borderTopStyle"),
                                 "dashed")
                browser.drop_file("#drop", fire)
                browser.wait_until(self.FINISHED)
                state, verdict, reason, figures, name, overlay_width = browser.evaluate(self.SHOWN)
                browser.screenshot(os.path.join(OUTPUT, "page-fire-en.png"))
            finally:
                browser.close()
        self.assertEqual((state, verdict, name), ("done", "FIRE", "flame on black.png"))
        self.assertEqual(reason, report_words(line))
        self.assertEqual(figures, "colour 56895 · edges 1077 · 400×300")
        self.assertEqual(overlay_width, 400)

    def test_picked_photos_in_chinese_and_the_evidence_of_every_shared_photo(self):
        photos = photo_paths()
        lines = dict(zip(photos, run_scan(["--jobs", "4"] + photos).splitlines()))
        with Daemon() as daemon:
            for language, chinese in (("en-GB", False), ("zh-CN", True)):
                browser = Chromium(["--accept-lang=" + language])
                try:
                    browser.navigate(daemon.url("/"))
                    self.assertEqual(browser.evaluate("document.documentElement.lang"), "zh-CN" if chinese else "en")
                    for photo in (photos if not chinese else [p for p in photos if p.endswith("candles.jpg")]):
                        browser.evaluate("document.body.dataset.state = 'idle'")
                        browser.pick_file("#pick", photo)
                        browser.wait_until(self.FINISHED)
                        state, verdict, reason, _, name, overlay_width = browser.evaluate(self.SHOWN)
                        self.assertEqual(state, "done", photo)
                        self.assertEqual(name, os.path.basename(photo))
                        fire = lines[photo].startswith("fire")
                        self.assertEqual(verdict, ("有火" if fire else "无火") if chinese else ("FIRE" if fire else "NO FIRE"))
                        self.assertEqual(reason, report_words(lines[photo], chinese), photo)
                        self.assertGreater(overlay_width, 0)
                    if chinese:
                        browser.screenshot(os.path.join(OUTPUT, "page-candles-zh.png"))
                finally:
                    browser.close()

    def test_a_server_with_a_key_asks_for_it_on_the_page(self):
        path = os.path.join(CORPUS, "flame.png")
        with Daemon(key="page-key") as daemon:
            browser = Chromium()
            try:
                browser.navigate(daemon.url("/"))
                browser.drop_file("#drop", path)
                browser.wait_until(self.FINISHED)
                self.assertEqual(browser.evaluate("document.body.dataset.state"), "key")
                self.assertFalse(browser.evaluate("document.getElementById('key-row').hidden"))
                browser.evaluate("document.getElementById('key').value = 'page-key'")
                browser.drop_file("#drop", path)
                browser.wait_until("document.body.dataset.state === 'done'")
                self.assertEqual(browser.evaluate(self.SHOWN)[1], "FIRE")
            finally:
                browser.close()


if __name__ == "__main__":
    unittest.main()
