"""tarquel-serve as its clients meet it: the real daemon on loopback, driven by curl, by a
DeepStack client built on requests, by raw sockets for what no polite client sends, and by
headless Chromium for the page. Run one class: serve_test.py -v CLASS."""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_support import (CORPUS, OUTPUT, SANITIZED, Daemon, curl, fidelity_paths, flame_png,  # noqa: E402
                           header, photo_paths, raw_request, require, run_scan, status_of, under_ci)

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


if __name__ == "__main__":
    unittest.main()
