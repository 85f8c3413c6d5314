#!/usr/bin/env python3
"""quenby-web's API asked over real HTTP from this machine, with quenby-web
and quenby-host each in a process of their own: natively, or as Windows
programs under Wine (requests from Linux to the Wine process).

Usage: api_over_http.py [--runner COMMAND] QUENBY_HOST QUENBY_WEB
COMMAND (such as /usr/lib/wine/wine64) starts both programs.
"""
import argparse
import http.client
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TOKEN = "a-token-for-the-test-0123456789"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(name, args, env, ready, seconds=120):
    """Starts a program and waits for the line that says it is ready."""
    process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    said = b""
    until = time.monotonic() + seconds
    while ready.encode() not in said and time.monotonic() < until:
        if not select.select([process.stdout], [], [], 0.5)[0]:
            if process.poll() is not None:
                break
            continue
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            break
        said += chunk
    if ready.encode() not in said:
        process.kill()
        raise SystemExit(f"FAILED: {name} did not start: {said.decode(errors='replace')!r}")
    return process


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGINT)
        try:
            return process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


class Api:
    def __init__(self, port):
        self.port = port
        self.origin = f"http://127.0.0.1:{port}"

    def ask(self, method, path, body=None, headers=None, token=True, origin=True):
        sent = {"Host": f"127.0.0.1:{self.port}"}
        if token:
            sent["X-Quenby-Token"] = TOKEN
        if origin and method != "GET":
            sent["Origin"] = self.origin
        if body is not None:
            sent["Content-Type"] = "application/json"
        sent.update(headers or {})
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=90)
        try:
            connection.request(method, path, body=body, headers=sent)
            answer = connection.getresponse()
            return answer.status, answer.getheader("Content-Type", ""), answer.read()
        finally:
            connection.close()

    def json(self, method, path, body=None, **kw):
        status, _, data = self.ask(method, path, body, **kw)
        return status, json.loads(data)

    def raw(self, request):
        """Sends bytes as they are; the status and code of the one answer."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
            try:
                s.sendall(request)
            except OSError:
                pass  # the server stopped reading: its answer says why
            got = b""
            while b"\r\n\r\n" not in got or len(got) < got.index(b"\r\n\r\n") + 4 + length(got):
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        head, _, body = got.partition(b"\r\n\r\n")
        return int(head.split(b" ")[1]), json.loads(body).get("code")


def length(answer):
    for line in answer.split(b"\r\n\r\n")[0].split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            return int(line.split(b":")[1])
    return 0


def check(what, got, expected):
    if got != expected:
        raise AssertionError(f"{what}: {got!r}, expected {expected!r}")
    print(f"ok: {what}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", default="")
    parser.add_argument("host")
    parser.add_argument("web")
    args = parser.parse_args()
    runner = [args.runner] if args.runner else []
    windows = args.web.endswith(".exe")

    work = tempfile.mkdtemp(prefix="quenby-api-")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    pictures = os.path.join(work, "pictures")
    os.mkdir(pictures)
    token_file = os.path.join(work, "token")
    with open(token_file, "w") as f:
        f.write(TOKEN + "\n")
    # A Windows program sees this machine's files on drive Z:.
    seen = (lambda path: "Z:" + path.replace("/", "\\")) if windows else (lambda path: path)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    port = free_port()
    host = start("quenby-host", runner + [args.host, "--output-dir", seen(pictures), "--save-delay", "50"], env, "ready")
    web = None
    try:
        web = start("quenby-web", runner + [args.web, "--listen", f"127.0.0.1:{port}", "--token-file", seen(token_file),
                              "--lapse-dir", seen(work)], env, "serving")
        api = Api(port)

        status, state = api.json("GET", "/api/status")
        check("status", (status, state["code"], state["state"]), (200, "REMOTE_OK", "running"))

        status, shot = api.json("POST", "/api/shoot", "{}")
        picture_id = shot["picture"]["id"]
        # Ids are tokens of letters and digits, never given twice (also across restarts).
        check("shoot", (status, shot["code"], isinstance(picture_id, str) and picture_id.isascii()
                        and picture_id.isalnum()), (200, "REMOTE_OK", True))
        saved = [os.path.join(pictures, name) for name in os.listdir(pictures)]
        check("one picture saved", len(saved), 1)
        status, kind, jpeg = api.ask("GET", shot["picture"]["url"])
        with open(saved[0], "rb") as f:
            check("the picture by id is the saved file", (status, kind, jpeg == f.read(), jpeg[:2]),
                  (200, "image/jpeg", True, b"\xff\xd8"))

        status, settings = api.json("POST", "/api/settings", json.dumps({"shutter": 3, "comment": "from Linux"}))
        check("settings", (status, settings["code"], settings["applied"]), (200, "REMOTE_OK", ["shutter", "comment"]))
        status, where = api.json("GET", "/api/output-dir")
        check("output directory", (status, where["directory"].rstrip("\\/")), (200, seen(pictures)))

        # What a page elsewhere, or no page, may not do.
        refusals = [
            ("no token", ("GET", "/api/status", None), {"token": False}, 401, "NO_TOKEN"),
            ("wrong token", ("GET", "/api/status", None), {"headers": {"X-Quenby-Token": "x" * 30}}, 401,
             "WRONG_TOKEN"),
            ("a foreign Origin", ("POST", "/api/shoot", "{}"), {"headers": {"Origin": "http://evil.example"}}, 403,
             "BAD_ORIGIN"),
            ("a foreign Host", ("GET", "/api/status", None), {"headers": {"Host": f"evil.example:{port}"}}, 421,
             "BAD_HOST"),
            ("a path in the picture id", ("GET", "/api/pictures/..%2f..%2fwindows%2fwin.ini", None), {}, 404,
             "NOT_FOUND"),
            ("not JSON", ("POST", "/api/settings", "{"), {}, 400, "BAD_JSON"),
            ("a body over 16 KiB", ("POST", "/api/settings", " " * 20000), {}, 413, "TOO_LARGE"),
        ]
        for what, (method, path, body), options, expected, code in refusals:
            status, answer = api.json(method, path, body, **options)
            check(what, (status, answer["code"]), (expected, code))
        head = f"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Quenby-Token: {TOKEN}\r\n".encode()
        check("20,000 headers", api.raw(head + b"X-Pad: 0123456789\r\n" * 20000 + b"\r\n"), (431, "TOO_LARGE"))
        check("a chunked body of 1 MiB",
              api.raw(b"POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Quenby-Token: %s\r\nOrigin: %s\r\n"
                      b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                      % (port, TOKEN.encode(), api.origin.encode()) + (b"1000\r\n" + b" " * 4096 + b"\r\n") * 256),
              (413, "TOO_LARGE"))
        check("nothing refused reached the host", len(os.listdir(pictures)), 1)

        # The event stream: the state first, then a new picture.
        events = socket.create_connection(("127.0.0.1", port), timeout=90)
        events.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Quenby-Token: {TOKEN}\r\n\r\n".encode())
        stream = b""
        while b"event: state" not in stream:
            stream += events.recv(65536)
        api.json("POST", "/api/shoot", "{}")
        while b"event: picture" not in stream:
            chunk = events.recv(65536)
            if not chunk:
                break
            stream += chunk
        check("a new picture reaches the event stream", b"event: picture" in stream, True)
        events.close()

        # The host stops: the API says so.
        check("the host stops on Ctrl+C", stop(host), 0)
        until = time.monotonic() + 30
        while time.monotonic() < until:
            status, state = api.json("GET", "/api/status")
            if state["state"] == "not running":
                break
            time.sleep(0.2)
        check("the host's stop is seen", (status, state["code"], state["state"]),
              (200, "REMOTE_NOT_RUNNING", "not running"))
        check("quenby-web stops on Ctrl+C", stop(web), 0)
        print("quenby-web answered over HTTP as documented", flush=True)
    finally:
        for process in (web, host):
            if process is not None:
                stop(process)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
