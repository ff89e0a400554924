#!/usr/bin/env python3
"""strokecut-web against hostile pages and clients, on 127.0.0.1 only.

Rebound Host names, slow and endless requests, too many connections, chunked and multi-range
abuse, large answers, allocation failures, waiting previews, standard error, Nagle's delay, a
half-closed request and stop signals. While the slow clients and the previews are at work,
/api/info must keep answering within 100 ms. Each case takes seconds at most.

usage: hostile_client_test.py --server PATH
"""
import argparse
import http.client
import json
import os
import re
import resource
import select
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

SERVER = None
REQUEST_TIMEOUT = 2  # --request-timeout of the servers started here


def png_bytes(width, height, pixel=b"\x40\x80\xc0"):
    """A PNG of one colour, made with zlib (small, however large the image)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    row = b"\x00" + pixel * width
    compressor = zlib.compressobj(9)
    data = b"".join(compressor.compress(row) for _ in range(height)) + compressor.flush()
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) +
            chunk(b"IEND", b""))


def textured_ppm(width, height):
    """A photo with a bright disc on a textured background, for runs that take a while."""
    def row_of(offset, colour):
        return b"".join(colour((x * 7 + offset) % 64) for x in range(width))
    # The texture repeats every 64 rows: one row of each kind per offset.
    background = [row_of(o, lambda v: bytes((v, 90 + v, 60))) for o in range(64)]
    disc = [row_of(o, lambda v: bytes((200 + v // 2, 180, 40))) for o in range(64)]
    cx, cy, radius = width // 2, height // 2, min(width, height) // 3
    rows = []
    for y in range(height):
        offset = (y * 13) % 64
        half = int(max(0, radius * radius - (y - cy) ** 2) ** 0.5)
        x0, x1 = (cx - half, cx + half) if half else (0, 0)
        rows.append(background[offset][:3 * x0] + disc[offset][3 * x0:3 * x1] +
                    background[offset][3 * x1:])
    return b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows)


class Server:
    """strokecut-web on a free port of 127.0.0.1 (or of every address, for `host`)."""

    def __init__(self, *args, host=None):
        command = [SERVER, "--port", "0", "--request-timeout", str(REQUEST_TIMEOUT), *args]
        if host:
            command += ["--host", host]
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.stderr)
        line = self.process.stdout.readline().decode()
        match = re.search(r":(\d+)/", line)
        if not match:
            self.process.kill()
            raise RuntimeError("no address in %r" % line)
        self.port = int(match.group(1))

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.stderr.close()

    def alive(self):
        return self.process.poll() is None

    def connection(self, timeout=10):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, timeout=10):
        conn = self.connection(timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            res = conn.getresponse()
            return res.status, res.read(), res
        finally:
            conn.close()

    def open_sample(self):
        status, body, _ = self.request("POST", "/api/sessions?from=sample")
        assert status == 201, body
        return json.loads(body)["session"]

    def raw(self, timeout=10):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return sock


def read_response(sock):
    """(status, body) of one answer read from `sock`; (0, b"") when the connection ends first."""
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            part = sock.recv(65536)
        except (ConnectionResetError, socket.timeout):
            return 0, b""
        if not part:
            return 0, b""
        data += part
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
    want = int(length.group(1)) if length else 0
    while len(body) < want:
        part = sock.recv(65536)
        if not part:
            break
        body += part
    return status, body


class LatencyProbe:
    """Asks /api/info every 50 ms on its own connection; keeps the slowest answer."""

    def __init__(self, server):
        self.server = server
        self.slowest = 0.0
        self.failures = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        conn = self.server.connection(5)
        while not self.done.is_set():
            start = time.monotonic()
            try:
                conn.request("GET", "/api/info")
                res = conn.getresponse()
                res.read()
                if res.status != 200:
                    self.failures.append(res.status)
            except Exception as error:  # noqa: BLE001 - any failure counts
                self.failures.append(repr(error))
                conn.close()
                conn = self.server.connection(5)
            self.slowest = max(self.slowest, time.monotonic() - start)
            self.done.wait(0.05)
        conn.close()

    def finish(self):
        self.done.set()
        self.thread.join()
        return self.slowest


class HostileClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.photo_dir = tempfile.TemporaryDirectory()
        photo = os.path.join(cls.photo_dir.name, "large.ppm")
        with open(photo, "wb") as out:
            out.write(textured_ppm(1600, 1200))
        cls.server = Server(photo, "--max-upload-mb", "2", "--max-sessions", "24")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.photo_dir.cleanup()

    def setUp(self):
        self.assertTrue(self.server.alive(), "the server ended")

    def test_host_must_be_one_of_the_servers_own_names(self):
        port = self.server.port
        cases = [
            ("127.evil.com:%d" % port, 403), ("127.0.0.1.nip.io", 403), ("127.1", 403),
            ("localhost:%d" % port, 201), ("127.0.0.1:%d" % port, 201), ("127.0.0.2", 201),
            ("[::1]:%d" % port, 201), ("localhost:x", 403), ("", 403),
        ]
        for host, expected in cases:
            headers = {"Host": host, "Content-Length": "0"}
            if host:
                headers["Origin"] = "http://" + host
            status, body, _ = self.server.request("POST", "/api/sessions?from=sample",
                                                  headers=headers)
            self.assertEqual(status, expected, (host, body))

    def test_every_address_accepts_the_machines_names_only(self):
        server = Server(host="0.0.0.0")
        try:
            port = server.port
            for host, expected in [("evil.com", 403), ("127.evil.com:%d" % port, 403),
                                   ("127.0.0.1:%d" % port, 200), ("0.0.0.0:%d" % port, 200),
                                   ("%s:%d" % (socket.gethostname(), port), 200)]:
                status, _, _ = server.request("GET", "/api/info", headers={"Host": host})
                self.assertEqual(status, expected, host)
        finally:
            server.stop()

    def test_slow_clients_get_408_and_do_not_stall_others(self):
        probe = LatencyProbe(self.server)
        slow = [self.server.raw() for _ in range(14)]
        start = time.monotonic()
        for sock in slow:
            sock.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        answers = {}
        while len(answers) < len(slow) and time.monotonic() - start < REQUEST_TIMEOUT + 3:
            for i, sock in enumerate(slow):
                if i in answers:
                    continue
                sock.setblocking(False)
                try:
                    answers[i] = sock.recv(64)
                except BlockingIOError:
                    try:
                        sock.sendall(b"X-Drip: %d\r\n" % i)
                    except OSError:
                        answers[i] = b""
                sock.setblocking(True)
            time.sleep(0.3)
        elapsed = time.monotonic() - start
        for sock in slow:
            sock.close()
        slowest = probe.finish()
        self.assertEqual(len(answers), len(slow), "some slow requests were never answered")
        for answer in answers.values():
            self.assertTrue(answer.startswith(b"HTTP/1.1 408"), answer)
        self.assertLess(elapsed, REQUEST_TIMEOUT + 2)
        self.assertEqual(probe.failures, [])
        self.assertLess(slowest, 0.1)

    def test_bodies_have_a_deadline_and_a_size_checked_first(self):
        for length, expected, within in [(200000000, 413, 1.0), (1000, 408, REQUEST_TIMEOUT + 1.5)]:
            sock = self.server.raw()
            start = time.monotonic()
            sock.sendall(b"POST /api/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Content-Length: %d\r\n\r\nabc" % length)
            status, _ = read_response(sock)
            sock.close()
            self.assertEqual(status, expected, length)
            self.assertLess(time.monotonic() - start, within, length)
        # A POST without a length, or with one that is no byte count, is told so.
        for length_header, expected, message in [
                (b"", 411, b"a POST request needs a Content-Length"),
                (b"Content-Length: -5\r\n", 400, b"Content-Length '-5' is not a byte count")]:
            sock = self.server.raw()
            sock.sendall(b"POST /api/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length_header +
                         b"\r\n")
            status, body = read_response(sock)
            sock.close()
            self.assertEqual((status, json.loads(body)["error"].encode()), (expected, message))

    def test_connections_per_address_are_capped(self):
        idle = [self.server.raw() for _ in range(72)]
        refused = 0
        waiting = list(idle)
        deadline = time.monotonic() + 1
        while waiting and time.monotonic() < deadline:
            ready, _, _ = select.select(waiting, [], [], max(0, deadline - time.monotonic()))
            for sock in ready:
                refused += sock.recv(64).startswith(b"HTTP/1.1 503")
                waiting.remove(sock)
        for sock in idle:
            sock.close()
        self.assertGreaterEqual(refused, 8)
        time.sleep(0.2)
        self.assertEqual(self.server.request("GET", "/api/info")[0], 200)

    def test_chunked_bodies_and_header_lines_are_bounded(self):
        session = self.server.open_sample()
        sock = self.server.raw()
        sock.sendall(b"POST /api/sessions/%s/strokes HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\n" % session.encode())
        answer = {}
        reader = threading.Thread(target=lambda: answer.update(r=read_response(sock)))
        reader.start()
        chunk = b"%x\r\n%s\r\n" % (65536, b"0" * 65536)
        try:
            for _ in range(1024):  # 64 MiB offered, 2 MiB accepted
                sock.sendall(chunk)
        except OSError:
            pass
        reader.join(10)
        sock.close()
        self.assertEqual(answer.get("r", (0,))[0], 413)

        # A header line too long for the library: one answer, and the connection closed.
        sock = self.server.raw()
        sock.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + b"a" * 9000 +
                     b"\r\n\r\n")
        self.assertEqual(read_response(sock), (400, b'{"error":"malformed request"}'))
        self.assertEqual(read_response(sock), (0, b""))
        sock.close()

        lines = b"".join(b"X-%d: y\r\n" % i for i in range(300))
        sock = self.server.raw()
        sock.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lines + b"\r\n")
        self.assertEqual(read_response(sock)[0], 431)
        sock.close()

    def test_ranges_are_ignored_and_answers_stay_small(self):
        session = self.server.open_sample()
        path = "/api/sessions/%s/photo.png" % session
        whole = self.server.request("GET", path)[1]
        ranges = "bytes=" + ",".join(["0-"] * 2700)
        status, body, _ = self.server.request("GET", path, headers={"Range": ranges})
        self.assertEqual(status, 200)
        self.assertEqual(len(body), len(whole))

        strokes = ("fg " + " ".join("%d,%d" % (i % 600, i % 400) for i in range(1, 30000)) +
                   "\n").encode() * 6
        status, body, _ = self.server.request("POST", "/api/sessions/%s/strokes" % session,
                                              body=strokes)
        self.assertEqual(status, 200, body[:200])
        self.assertEqual(json.loads(body)["strokes"], 6)
        self.assertLess(len(body), 2 * len(strokes))

    def test_allocation_failures_are_answered_503_and_the_server_goes_on(self):
        session = self.server.open_sample()
        large = json.loads(self.server.request("POST", "/api/sessions?from=image")[1])["session"]
        pid = self.server.process.pid
        big_png = png_bytes(8192, 4096)
        with open("/proc/%d/status" % pid) as status_file:
            size_kb = int(re.search(r"VmSize:\s+(\d+)", status_file.read()).group(1))
        if size_kb > 1 << 30:  # terabytes: a sanitizer's shadow memory, no limit to set
            self.skipTest("the server's address space is reserved by a sanitizer")
        limit = size_kb * 1024 + (64 << 20)
        old = resource.prlimit(pid, resource.RLIMIT_AS)
        resource.prlimit(pid, resource.RLIMIT_AS, (limit, old[1]))
        try:
            ranges = "bytes=" + ",".join(["0-"] * 2700)
            for _ in range(3):
                self.server.request("GET", "/api/sessions/%s/photo.png" % session,
                                    headers={"Range": ranges})
            status, body, _ = self.server.request("POST", "/api/sessions?name=big.png",
                                                  body=big_png)
            self.assertEqual(status, 503, body)
            self.assertIn(b"not enough memory", body)
            # A run that runs out of memory fails alone.
            run_path = "/api/sessions/%s/run" % large
            strokes = b"fg 700,500 900,700\nbg 10,10 1500,20 1590,1190\n"
            self.assertEqual(self.server.request("POST", run_path, body=strokes)[0], 202)
            for _ in range(200):
                state = json.loads(self.server.request("GET", run_path)[1])
                if state["state"] != "running":
                    break
                time.sleep(0.05)
            self.assertEqual((state["state"], state.get("error")),
                             ("failed", "not enough memory for this photo"))
        finally:
            if self.server.alive():
                resource.prlimit(pid, resource.RLIMIT_AS, old)
        self.assertTrue(self.server.alive())
        self.assertEqual(self.server.request("GET", "/api/info")[0], 200)

    def test_previews_never_wait_long_for_a_run(self):
        strokes = b"fg 700,500 900,700\nbg 10,10 1500,20 1590,1190\n"
        run_session = json.loads(self.server.request("POST", "/api/sessions?from=image")[1])
        run_path = "/api/sessions/%s/run" % run_session["session"]
        others = [self.server.open_sample() for _ in range(20)]
        preview = b"fg 300,270 400,280\nbg 10,10 600,20 620,460\n"
        self.assertEqual(self.server.request("POST", run_path, body=strokes)[0], 202)
        probe = LatencyProbe(self.server)
        results = []

        def ask(session):
            start = time.monotonic()
            status, body, _ = self.server.request(
                "POST", "/api/sessions/%s/preview" % session, body=preview)
            results.append((status, time.monotonic() - start, body[:80]))

        askers = [threading.Thread(target=ask, args=(s,)) for s in others]
        for asker in askers:
            asker.start()
        for asker in askers:
            asker.join()
        slowest = probe.finish()
        state = json.loads(self.server.request("GET", run_path)[1])
        self.server.request("DELETE", run_path)
        for status, seconds, body in results:
            self.assertIn(status, (200, 503), body)
            self.assertLess(seconds, 2.5)
        if state["state"] == "running":  # the run outlasted the previews: they were refused
            self.assertTrue(any(status == 503 for status, _, _ in results))
        self.assertEqual(probe.failures, [])
        self.assertLess(slowest, 0.1)

    def test_uploads_from_many_threads_leave_standard_error_alone(self):
        pid = self.server.process.pid
        before = os.readlink("/proc/%d/fd/2" % pid)
        damaged = bytearray(png_bytes(64, 64))
        damaged[60:80] = b"\xff" * 20  # inside the image data

        def upload():
            for _ in range(30):
                self.server.request("POST", "/api/sessions?name=d.png", body=bytes(damaged))

        workers = [threading.Thread(target=upload) for _ in range(16)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        self.assertEqual(os.readlink("/proc/%d/fd/2" % pid), before)

    def test_small_answers_on_a_kept_connection_are_not_delayed(self):
        sock = self.server.raw()
        times = []
        for _ in range(5):
            start = time.monotonic()
            sock.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            status, _ = read_response(sock)
            self.assertEqual(status, 200)
            times.append(time.monotonic() - start)
        sock.close()
        self.assertLess(statistics.median(times), 0.01, times)

    def test_a_request_followed_by_a_half_close_is_answered(self):
        sock = self.server.raw()
        sock.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        sock.shutdown(socket.SHUT_WR)
        self.assertEqual(read_response(sock)[0], 200)
        sock.close()


class StopSignals(unittest.TestCase):
    def test_a_signal_stops_the_server_while_a_client_drips_headers(self):
        for signals in ([signal.SIGTERM], [signal.SIGINT, signal.SIGTERM]):
            server = Server()
            try:
                sock = server.raw()
                sock.sendall(b"GET / HTTP/1.1\r\n")
                stop_dripping = threading.Event()

                def drip():
                    while not stop_dripping.wait(0.2):
                        try:
                            sock.sendall(b"X: y\r\n")
                        except OSError:
                            return

                dripper = threading.Thread(target=drip)
                dripper.start()
                time.sleep(0.3)
                start = time.monotonic()
                for number in signals:
                    server.process.send_signal(number)
                    time.sleep(0.05)
                try:
                    server.process.wait(3)
                except subprocess.TimeoutExpired:
                    pass
                stop_dripping.set()
                dripper.join()
                sock.close()
                self.assertFalse(server.alive(), "still running after %s" % signals)
                self.assertLess(time.monotonic() - start, 3)
            finally:
                server.stop()


def main():
    global SERVER
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    args, rest = parser.parse_known_args()
    SERVER = args.server
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
