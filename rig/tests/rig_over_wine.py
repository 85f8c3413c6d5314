#!/usr/bin/env python3
"""A whole rig with its Windows programs under Wine: the rig made by the
Linux quenby-rig init, the Linux Mosquitto as its broker on a free loopback
port, quenby-host.exe and quenby-node.exe under Wine as one camera machine,
and quenby-rig.exe under Wine as the controller: the node shown online, a
shot fired and its picture gathered home, byte for byte the node's file.

Usage: rig_over_wine.py [--runner COMMAND] [--linux-node QUENBY_NODE QUENBY_HOST]
                        QUENBY_RIG MOSQUITTO QUENBY_HOST_EXE QUENBY_NODE_EXE QUENBY_RIG_EXE
COMMAND (such as /usr/lib/wine/wine64) starts the Windows programs. With
--linux-node, a second node runs as Linux programs beside the Windows one
(one Wine session holds one host: its shared block is the session's own).
Every wait is bounded; every process started is stopped at the end.
"""
import argparse
import hashlib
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

RUN_SECONDS = 120  # the longest any one quenby-rig run may take here (Wine starts slowly)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Started:
    """A program in a process of its own, its output kept in a file (a pipe
    nobody reads would stall it)."""

    def __init__(self, name, args, env, log):
        self.name = name
        self.log = log
        self.args = args
        self.env = env
        self.retried = False
        self.start()

    def start(self):
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen(self.args, env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL)

    def ended(self):
        """Whether it has ended for good. Wine at times fails to start a
        program, which then ends with 1 having said nothing (the Windows
        suites run such a test once more too): that is started once more,
        and said so."""
        if self.process.poll() is None:
            return False
        if self.process.returncode == 1 and not self.said() and not self.retried:
            self.retried = True
            print(f"RETRIED: {self.name} ended at once with 1 and said nothing; started once more", flush=True)
            self.start()
            return False
        return True

    def said(self):
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_for(self, line, seconds):
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            if line in self.said():
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.2)
        raise SystemExit(f"FAILED: {self.name} did not say {line!r} within {seconds} s: {self.said()!r}")

    def stop(self):
        """Ctrl+C (SIGINT, which Wine hands on as a console Ctrl+C), then kill."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                return self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def run(args, env=None, seconds=RUN_SECONDS):
    try:
        done = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=seconds)
    except subprocess.TimeoutExpired:
        raise SystemExit(f"FAILED: {' '.join(args)} did not end within {seconds} s")
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def check(what, got, expected):
    if got != expected:
        raise AssertionError(f"{what}: {got!r}, expected {expected!r}")
    print(f"ok: {what}", flush=True)


def wait_for_port(port, broker, seconds=20):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            if broker.process.poll() is not None:
                break
            time.sleep(0.1)
    raise SystemExit(f"FAILED: mosquitto did not listen on 127.0.0.1:{port}: {broker.said()!r}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", default="")
    parser.add_argument("--linux-node", nargs=2, metavar=("QUENBY_NODE", "QUENBY_HOST"))
    parser.add_argument("rig")
    parser.add_argument("mosquitto")
    parser.add_argument("host_exe")
    parser.add_argument("node_exe")
    parser.add_argument("rig_exe")
    args = parser.parse_args()
    runner = [args.runner] if args.runner else []
    # A Windows program sees this machine's files on drive Z:.
    seen = lambda path: "Z:" + path.replace("/", "\\")
    unseen = lambda path: path[2:].replace("\\", "/") if path[1:2] == ":" else path

    work = tempfile.mkdtemp(prefix="quenby-rig-wine-")
    started = []
    passed = False
    try:
        rig = os.path.join(work, "rig")
        nodes = ["win"] + (["linux"] if args.linux_node else [])
        port = free_port()
        status, out, err = run([args.rig, "init", rig, "--nodes", ",".join(nodes), "--port", str(port),
                                "--broker-host", "127.0.0.1"])
        check("quenby-rig init", (status, err), (0, ""))
        broker = Started("mosquitto", [args.mosquitto, "-c", os.path.join(rig, "mosquitto.conf")], None,
                         os.path.join(work, "mosquitto.log"))
        started.append(broker)
        wait_for_port(port, broker)

        # Each camera machine: its host and node in a runtime folder of their own.
        machines = {}
        for name in nodes:
            windows = name == "win"
            place = seen if windows else (lambda path: path)
            home = os.path.join(work, name)
            runtime, host_pictures, node_pictures = (os.path.join(home, d) for d in ("run", "host", "pictures"))
            for folder in (runtime, host_pictures, node_pictures):
                os.makedirs(folder, 0o700)
            env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
            host_program, node_program = ((args.host_exe, args.node_exe) if windows
                                          else (args.linux_node[1], args.linux_node[0]))
            prefix = runner if windows else []
            host = Started(f"{name}'s quenby-host", prefix + [host_program, "--output-dir", place(host_pictures),
                                                              "--save-delay", "50"], env,
                           os.path.join(home, "host.log"))
            started.append(host)
            host.wait_for("ready", 120)
            node = Started(f"{name}'s quenby-node",
                           prefix + [node_program, "--credentials", place(os.path.join(rig, f"{name}.credentials")),
                                     "--pictures", place(node_pictures), "--listen", f"127.0.0.1:{free_port()}",
                                     "--keepalive", "5"], env, os.path.join(home, "node.log"))
            started.append(node)
            machines[name] = (node, node_pictures)

        controller = runner + [args.rig_exe, "--credentials", seen(os.path.join(rig, "controller.credentials"))]
        until = time.monotonic() + 120
        online = {}
        while time.monotonic() < until:
            for name, (node, _) in machines.items():
                if node.ended():
                    raise SystemExit(f"FAILED: {name}'s quenby-node ended with {node.process.returncode}")
            status, out, err = run(controller + ["nodes", "--json"])
            if status == 0:
                online = {n["node"]: n["online"] for n in json.loads(out)["nodes"]}
                if all(online.get(name) for name in nodes):
                    break
            time.sleep(0.5)
        check("quenby-rig.exe nodes --json shows every node online", {name: online.get(name) for name in nodes},
              {name: True for name in nodes})

        shots = os.path.join(work, "shots")
        status, out, err = run(controller + ["shoot", "--gather", seen(shots), "--json"])
        check("quenby-rig.exe shoot --gather ends with 0", (status, err), (0, ""))
        shot = json.loads(out)
        for entry in shot["nodes"]:
            name = entry["node"]
            _, node_pictures = machines[name]
            check(f"{name}: saved", (entry["outcome"], entry["code"]), ("saved", "REMOTE_OK"))
            gathered = os.path.join(shots, shot["shot"], f"{name}.jpg")
            check(f"{name}: gathered where it says", unseen(entry["gathered"]), gathered)
            node_file = os.path.join(node_pictures, shot["shot"] + ".jpg")
            check(f"{name}: the node filed it under the shot's id", os.listdir(node_pictures).count(shot["shot"] + ".jpg"),
                  1)
            with open(gathered, "rb") as f:
                check(f"{name}: a JPEG home", f.read(2), b"\xff\xd8")
            check(f"{name}: its SHA-256 is the node's file's and the node's word",
                  (sha256(gathered), entry["sha256"]), (sha256(node_file), sha256(node_file)))
        check("every node answered", sorted(e["node"] for e in shot["nodes"]), sorted(nodes))

        for name, (node, _) in machines.items():
            check(f"{name}'s quenby-node stops on Ctrl+C", node.stop(), 0)
        print("the rig ran under Wine: node online, a shot fired, its pictures gathered and verified", flush=True)
        passed = True
    finally:
        for program in reversed(started):
            program.stop()
            if not passed:
                print(f"--- {program.name} said:\n{program.said()[-4000:]}", flush=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        print(f"FAILED: {failure}", flush=True)
        sys.exit(1)
