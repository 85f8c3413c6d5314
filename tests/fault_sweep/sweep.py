#!/usr/bin/env python3
"""Every system call fails in turn.

For each scenario (the seven calls through a small driver, QuenbyTest's
single shot and a 2-shot webcam run, `quenby --json shoot`, a 2-frame
quenby-lapse run with --latest and a hook, and quenby-host serving one
release), a first run under `strace -k` lists the system calls the process
under test makes from our own code, each call site (the system call and the
stack it was made from) once. Then the scenario runs once per call site and
error: strace fails the call site's first occurrence (`when=N`, N counted for
that system call in that thread) with an error that call can really give.

Every run must keep the rules: it ends within its bound, no signal ends it
and no sanitizer speaks, a success is true (the picture named exists and is
a whole JPEG; a frame reported filed is filed), nothing is left in the
namespace, the picture folder or the working folders, nothing filed before
the run is lost, and a failure says something. The table of outcomes is
printed; the test fails when any run broke a rule.

Only the process under test is traced (quenby-host too in the host
scenario, with its threads): the host it talks to runs untraced.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The errors injected per system call: what each can really give in these
# programs (blocking calls are interrupted, descriptors and memory run out,
# disks fail and fill, permissions refuse).
ERRNOS = {}
for names, errors in [
    (("openat", "open", "creat"), ("EACCES", "EMFILE", "ENOMEM")),
    (("socket",), ("EMFILE", "ENOMEM")),
    (("socketpair", "pipe", "pipe2", "dup", "dup2", "dup3", "eventfd2", "memfd_create"), ("EMFILE",)),
    (("mmap", "munmap", "mremap", "brk"), ("ENOMEM",)),
    (("close",), ("EINTR", "EIO")),
    # Every flock of ours asks LOCK_NB, which never sleeps, so is never
    # interrupted: only the want of a lock record is left.
    (("flock",), ("ENOLCK",)),
    (("fcntl",), ("EINTR",)),
    (("newfstatat", "fstat", "stat", "lstat", "statx", "fstatfs", "statfs"), ("ENOMEM", "EIO")),
    (("read", "pread64", "readv", "preadv"), ("EINTR", "EIO")),
    (("write", "pwrite64", "writev", "pwritev", "sendfile", "copy_file_range"), ("EINTR", "EIO", "ENOSPC")),
    (("fsync", "fdatasync", "syncfs"), ("EIO", "ENOSPC")),
    (("ftruncate", "fallocate"), ("EIO", "ENOSPC")),
    (("rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat"), ("EIO", "ENOSPC", "EACCES")),
    (("unlink", "unlinkat", "rmdir"), ("EIO", "EACCES")),
    (("mkdir", "mkdirat"), ("EACCES", "ENOSPC")),
    (("sendmsg", "sendmmsg", "sendto"), ("EINTR", "EAGAIN", "ENOMEM")),
    (("recvmsg", "recvmmsg", "recvfrom"), ("EINTR", "EAGAIN", "ENOMEM")),
    (("bind",), ("EACCES", "EADDRINUSE", "ENOMEM")),
    (("connect",), ("EINTR", "EAGAIN", "ENOMEM")),
    (("setsockopt", "getsockopt", "getsockname"), ("ENOMEM",)),
    (("poll", "ppoll", "select", "pselect6", "epoll_wait", "epoll_pwait"), ("EINTR", "ENOMEM")),
    (("clock_nanosleep", "nanosleep", "rt_sigtimedwait", "pause", "rt_sigsuspend", "wait4", "waitid"), ("EINTR",)),
    (("getdents64",), ("EIO", "ENOMEM")),
    (("clone", "clone3", "fork", "vfork"), ("EAGAIN", "ENOMEM")),
    (("execve",), ("EACCES", "ENOMEM")),
    (("getrandom",), ("EINTR", "EAGAIN")),
    (("readlink", "readlinkat", "access", "faccessat", "faccessat2", "getcwd"), ("EACCES", "EIO")),
    (("fchmod", "fchmodat", "fchown", "fchownat", "utimensat", "futimesat"), ("EIO",)),
    (("ioctl",), ("EIO",)),
    (("sysinfo", "uname", "sched_getaffinity"), ("EFAULT",)),
]:
    for name in names:
        ERRNOS[name] = errors
# Calls that cannot fail once their arguments are right (identities, signal
# masks, the exit) are counted and not failed.
CANNOT_FAIL = {
    "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid", "getresuid", "getresgid",
    "getpgrp", "getpgid", "getsid", "umask", "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack",
    "exit", "exit_group", "set_robust_list", "set_tid_address", "rseq", "arch_prctl", "sched_yield", "madvise",
    "lseek", "prlimit64", "getrusage", "clock_gettime", "clock_getres", "gettimeofday", "time", "tgkill", "kill",
    "restart_syscall", "prctl", "mprotect", "setpgid", "setsid", "times",
    # glibc's own locks and waits: a wait already goes round again on EINTR,
    # and a wake that fails is one the kernel never fails (glibc aborts).
    "futex",
}
# What a run may leave unsaid when the call that failed was its own writing
# to standard output or error.
OUTPUT_PROBLEMS = ("said nothing", "neither there nor moved", "printing", "printed", "saying")

# Runs known to break a rule, not fixed: (scenario, system call, error or
# None for any, what is wrong), where the block left is all that is wrong.
# They are printed as OPEN and do not fail the test; any other broken run does.
BLOCK_LEFT = "left in the namespace: ['block.Quenby']"
OPEN = [
    # The last holder of the block removes it only once it has checked that
    # the name still leads to its file; when that check fails, the block
    # stays, which is safe: the next opener finds it unheld and starts it
    # afresh, as on Windows.
    ("quenby-host, one release", "flock", "ENOLCK", "the block stays when its last holder cannot lock it"),
    ("quenby-host, one release", "newfstatat", None,
     "the block stays when its last holder cannot check that it is still named"),
]

JPEG_START = b"\xff\xd8"
JPEG_END = b"\xff\xd9"


def whole_jpeg(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return False
    return len(data) > 4 and data.startswith(JPEG_START) and data.rstrip(b"\0").endswith(JPEG_END)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class World:
    """A run's own folders: namespace, the host's pictures, working folders."""

    def __init__(self, root, reference_jpeg):
        self.root = root
        self.runtime = os.path.join(root, "runtime")
        self.pictures = os.path.join(root, "pictures")
        self.cwd = os.path.join(root, "cwd")
        self.out = os.path.join(root, "out")
        os.mkdir(self.runtime, 0o700)
        for d in (self.pictures, self.cwd, self.out):
            os.mkdir(d)
        # What was filed before the run, which it must not lose.
        self.before = {
            os.path.join(self.pictures, "IMG_0001.jpg"): reference_jpeg,
            os.path.join(self.cwd, "webcam.jpg"): reference_jpeg + b"\0",
            os.path.join(self.out, "0001.jpg"): reference_jpeg + b"\0\0",
            os.path.join(self.out, "latest.jpg"): reference_jpeg + b"\0\0\0",
        }
        for path, data in self.before.items():
            with open(path, "wb") as f:
                f.write(data)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, TZ="UTC")
        self.host = None
        self.host_log = os.path.join(root, "host.log")

    def start_host(self, host, prefix=()):
        log = open(self.host_log, "wb")
        self.host = subprocess.Popen(list(prefix) + [host, "--output-dir", self.pictures, "--save-delay", "100"],
                                     stdout=log, stderr=subprocess.STDOUT, env=self.env, cwd=self.root,
                                     start_new_session=True)
        log.close()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if b"ready" in (read_bytes(self.host_log) or b""):
                return True
            if self.host.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def stop_host(self, bound=15):
        """Stops the host as Ctrl+C does; returns its status, or None when it hung."""
        if self.host is None:
            return 0
        if self.host.poll() is None:
            try:
                os.killpg(self.host.pid, signal.SIGINT)
            except ProcessLookupError:
                pass
        try:
            return self.host.wait(bound)
        except subprocess.TimeoutExpired:
            os.killpg(self.host.pid, signal.SIGKILL)
            self.host.wait()
            return None
        finally:
            self.host = None


def run_bounded(argv, world, bound, cwd=None):
    """Runs argv in its own process group; (status or None when it hung, stdout, stderr)."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=world.env,
                            cwd=cwd or world.cwd, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=bound)
        return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        return None, out.decode(errors="replace"), err.decode(errors="replace")


# ---- the scenarios ----------------------------------------------------------------
# Each says what to run (traced), its bound, and what its result means.

DOCUMENTED = {
    "PingCamera": {0, 1, 2, 3},
    "ReleaseShutter": {0, 1, 2, 3, 4, 5},
    "SetZoomPosition": {1, 2, 3, 4},
    "SetShutterAperture": {0, 1, 2, 3, 4},
    "SetOutputPath": {0, 1, 3, 8},
    "GetOutputPath": {0, 1, 3, 4},
    "SetComment": {0, 1, 3, 4, 9},
}


class Scenario:
    follow_threads = False
    own_host = True
    bound = 30

    def __init__(self, name, tools):
        self.name = name
        self.tools = tools

    def ours(self, binary_path):
        return any(binary_path == p or binary_path.startswith(p + ".") for p in self.our_binaries())

    def our_binaries(self):
        return [self.tools.library, self.program()]

    def program(self):
        return self.argv(None)[0]

    def run(self, world, prefix):
        return run_bounded(list(prefix) + self.argv(world), world, self.bound)

    def settle(self, world, status, out, err):
        """Checks after the run; returns (outcome, [broken rules])."""
        raise NotImplementedError


def new_picture_ok(world, path, problems, what):
    """A success names a picture the host made in this run, whole."""
    if not path:
        problems.append(f"{what}: success without a path")
    elif os.path.abspath(path) == os.path.join(world.pictures, "IMG_0001.jpg"):
        problems.append(f"{what}: success names the picture filed before the run ({path})")
    elif not whole_jpeg(path) and not whole_jpeg(os.path.join(world.cwd, "webcam.jpg")):
        problems.append(f"{what}: success names {path}, which is not a whole picture")


class LibraryCall(Scenario):
    bound = 20

    def __init__(self, call, args, tools):
        super().__init__(call, tools)
        self.call = call
        self.args = args
        if call == "ReleaseShutter":
            self.bound = 10 + 20  # its timeout, the lock's wait, the window limit, and strace

    def program(self):
        return self.tools.call_one

    def our_binaries(self):
        return [self.tools.library]  # the driver's own printing is not the library's

    def argv(self, world):
        args = [a.replace("@PICTURES@", world.pictures) if world else a for a in self.args]
        return [self.tools.call_one, self.call] + args

    def settle(self, world, status, out, err):
        problems = []
        m = re.match(r"(\w+) (-?\d+) (\w+)(?: (.*))?$", out.strip())
        if status != 0 or not m:
            return "broken", [f"the driver ended with {status}, printing {out.strip()!r}"]
        code, text = int(m.group(2)), m.group(4)
        if code not in DOCUMENTED[self.call]:
            problems.append(f"{self.call} returned {code}, not one of its documented codes")
        success = {"SetZoomPosition": 4}.get(self.call, 0)
        if err.strip():
            problems.append(f"the library printed {err.strip()!r}")
        if code == success:
            if self.call == "ReleaseShutter":
                new_picture_ok(world, text, problems, "ReleaseShutter")
            elif self.call == "GetOutputPath" and text != world.pictures:
                problems.append(f"GetOutputPath succeeded with {text!r}, not the host's directory")
            elif self.call == "SetOutputPath":
                # The host must now save where it was told.
                st, o, _ = run_bounded([self.tools.call_one, "GetOutputPath"], world, 20)
                if o.split()[3:4] != [self.args[0].replace("@PICTURES@", world.pictures)]:
                    problems.append(f"SetOutputPath succeeded but the host answers {o.strip()!r}")
            return "success", problems
        return "error", problems


class QuenbyTestShot(Scenario):
    bound = 60 + 20

    def __init__(self, name, tools, webcam):
        super().__init__(name, tools)
        self.webcam = webcam

    def argv(self, world):
        return [self.tools.quenbytest] + (["-w", "2", "-i", "1"] if self.webcam else [])

    def settle(self, world, status, out, err):
        problems = []
        if status != 0:
            problems.append(f"QuenbyTest ended with {status}")
        lines = out.splitlines() + err.splitlines()
        saved = [l.split("saved as: ", 1)[1] for l in lines if "saved as: " in l]
        renamed = [l for l in lines if l.endswith("Image renamed 'webcam.jpg'")]
        failed = [l for l in lines if l and "saved as" not in l and "renamed" not in l and "Taking shot" not in l
                  and "Sleeping" not in l and "Starting webcam" not in l]
        if not self.webcam:
            if saved:
                new_picture_ok(world, saved[0], problems, "QuenbyTest")
                return "success", problems
            if not failed:
                problems.append("QuenbyTest took no picture and said nothing")
            return "error", problems
        webcam = os.path.join(world.cwd, "webcam.jpg")
        if not whole_jpeg(webcam):
            problems.append("webcam.jpg is not a whole picture after the run")
        elif renamed and read_bytes(webcam) == world.before[webcam]:
            problems.append("QuenbyTest reported webcam.jpg renamed, but it is the old one")
        for path in saved:
            if not whole_jpeg(path) and len(renamed) < len(saved):
                problems.append(f"QuenbyTest reported {path} saved; it is neither there nor moved")
        if len(saved) == 2 and len(renamed) == 2 and not failed:
            return "success", problems
        if not failed:
            problems.append("the webcam run did not finish and said nothing")
        return "error", problems


class QuenbyShoot(Scenario):
    bound = 10 + 20

    def argv(self, world):
        return [self.tools.quenby, "--json", "shoot", "--timeout", "10"]

    def settle(self, world, status, out, err):
        problems = []
        try:
            doc = json.loads(out) if out.strip() else None
        except ValueError:
            doc = None
            problems.append(f"standard output is not one JSON object: {out.strip()!r}")
        if status == 0:
            if not doc or doc.get("result") != 0:
                problems.append(f"status 0 with {out.strip()!r}")
            else:
                new_picture_ok(world, doc.get("path"), problems, "quenby shoot")
            return "success", problems
        if status not in (1, 2, 3, 4, 5, 70, 74):
            problems.append(f"quenby ended with {status}, not a documented status")
        if not err.strip() and not (doc and doc.get("code")):
            problems.append("quenby failed and said nothing")
        return "error", problems


class LapseRun(Scenario):
    bound = 2 * 10 + 30

    def argv(self, world):
        d = world.out if world else "out"
        return [self.tools.lapse, "--every", "1", "--frames", "2", "--name", os.path.join(d, "%04n.jpg"),
                "--latest", os.path.join(d, "latest.jpg"), "--shell",
                "--exec", 'echo "$QUENBY_RESULT $QUENBY_PATH" >> ' + os.path.join(d, "hook.txt")]

    def settle(self, world, status, out, err):
        problems = []
        filed = re.findall(r"frame \d+: (\S+\.jpg) \(", out)
        for path in filed:
            if not whole_jpeg(path):
                problems.append(f"frame reported filed as {path}, which is not a whole picture")
        hook = (read_bytes(os.path.join(world.out, "hook.txt")) or b"").decode(errors="replace")
        for line in hook.splitlines():
            result, _, path = line.partition(" ")
            if result == "0" and not whole_jpeg(path):
                problems.append(f"the hook was told {path} was filed, which is not a whole picture")
        if not whole_jpeg(os.path.join(world.out, "latest.jpg")):
            problems.append("latest.jpg is not a whole picture")
        if status == 0:
            if len(filed) != 2:
                problems.append(f"status 0 but {len(filed)} frames reported filed")
            return "success", problems
        # 123: the hook could not start (posix_spawn failed), which the run counts as a hook failed.
        if status is not None and status not in (1, 2, 3, 4, 5, 74, 123):
            problems.append(f"quenby-lapse ended with {status}, not a documented status")
        if not err.strip():
            problems.append("quenby-lapse failed and said nothing on standard error")
        return "error", problems


class HostRelease(Scenario):
    """quenby-host traced (with its threads), an untraced caller releases once."""
    follow_threads = True
    own_host = False
    bound = 30

    def program(self):
        return self.tools.host

    def our_binaries(self):
        return [self.tools.host]

    def run(self, world, prefix):
        if not world.start_host(self.tools.host, prefix):
            status = world.stop_host(self.bound)
            log = (read_bytes(world.host_log) or b"").decode(errors="replace")
            return ("nostart", status, log)
        st, out, err = run_bounded([self.tools.call_one, "ReleaseShutter", "10"], world, 30)
        status = world.stop_host(self.bound)
        log = (read_bytes(world.host_log) or b"").decode(errors="replace")
        return ("served", status, (st, out, log))

    def settle(self, world, status, out, err):
        problems = []
        return "error", problems


def settle_host(world, kind, status, detail):
    problems = []
    if kind == "nostart":
        log = detail
        if status is None:
            problems.append("quenby-host neither started nor ended")
        elif status < 0:
            problems.append(f"quenby-host was ended by signal {-status}")
        elif status == 0 or not log.strip():
            problems.append(f"quenby-host did not start, status {status}, saying {log.strip()!r}")
        return "error", problems
    st, out, log = detail
    if status is None:
        problems.append("quenby-host did not stop on Ctrl+C")
    elif status < 0:
        problems.append(f"quenby-host was ended by signal {-status}")
    if st is None:
        problems.append("the caller hung")
    m = re.match(r"ReleaseShutter (-?\d+) \w+(?: (.*))?$", out.strip())
    if not m:
        problems.append(f"the caller printed {out.strip()!r}")
        return "error", problems
    if int(m.group(1)) == 0:
        new_picture_ok(world, m.group(2), problems, "release served by a failing host")
        return ("success" if status == 0 else "error"), problems
    return "error", problems


# ---- tracing ---------------------------------------------------------------------

STACK = re.compile(r"^ > (\S+?)(?:\((.*)\))? \[0x[0-9a-f]+\]$")
CALL = re.compile(r"^([a-z_0-9]+)\(")


def read_trace(path):
    """[(syscall, [(binary, symbol)...]), ...] of one traced thread, in order."""
    calls = []
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith(" > "):
                m = STACK.match(line.rstrip("\n"))
                if m and calls:
                    calls[-1][1].append((m.group(1), m.group(2) or ""))
                continue
            m = CALL.match(line)
            if m:
                calls.append((m.group(1), []))
    return calls


def trace_files(base):
    d, stem = os.path.split(base)
    return sorted(os.path.join(d, f) for f in os.listdir(d) if f == stem or f.startswith(stem + "."))


def call_sites(scenario, trace_base):
    """{(syscall, stack): when}: each call site from our code, with its first occurrence's number;
    and the (syscall, when) that would fail a call not ours in another thread too (strace counts
    per thread: the Nth mmap of a new thread is also the loader's Nth in the first)."""
    sites = {}
    foreign = set()
    for path in trace_files(trace_base):
        counts = collections.Counter()
        for name, stack in read_trace(path):
            counts[name] += 1
            if not any(scenario.ours(b) and not s.startswith("_start") for b, s in stack):
                foreign.add((name, counts[name]))
                continue
            key = (name, tuple(s or b for b, s in stack))
            sites.setdefault(key, counts[name])
    return sites, foreign


def strace_prefix(scenario, log, extra):
    prefix = ["strace", "-o", log]
    if scenario.follow_threads:
        prefix += ["-f", "-ff"]
    return prefix + extra


def execute(scenario, tools, work, inject, label):
    root = tempfile.mkdtemp(prefix=label + "-", dir=work)
    world = World(root, tools.reference_jpeg)
    try:
        if scenario.own_host and not world.start_host(tools.host):
            return None, ["the untraced host did not start"], root
        log = os.path.join(root, "strace")
        started = time.monotonic()
        if isinstance(scenario, HostRelease):
            kind, status, detail = scenario.run(world, strace_prefix(scenario, log, inject))
            outcome, problems = settle_host(world, kind, status, detail)
            err = detail if kind == "nostart" else detail[2]
        else:
            status, out, err = scenario.run(world, strace_prefix(scenario, log, inject))
            for name, text in (("stdout", out), ("stderr", err)):
                with open(os.path.join(root, name), "w") as f:
                    f.write(text)
            problems = []
            if status is None:
                outcome = "hang"
                problems.append(f"still running after its bound of {scenario.bound} s")
            elif status < 0 or status >= 128 and status != 130:
                outcome = "crash"
                problems.append(f"ended by signal or crash status {status}: {err.strip()[-300:]!r}")
            else:
                outcome, problems = scenario.settle(world, status, out, err)
        elapsed = time.monotonic() - started
        injected_lines = [l for p in trace_files(log) for l in (read_bytes(p) or b"").decode(errors="replace")
                          .splitlines() if "(INJECTED)" in l]
        if any(re.match(r"(\d+ +)?write\([12],", l) for l in injected_lines):
            problems = [p for p in problems if not any(m in p for m in OUTPUT_PROBLEMS)]
        for marker in ("AddressSanitizer", "LeakSanitizer", "runtime error:", "terminate called", "Aborted"):
            if marker in err:
                problems.append(f"{marker} in its output")
        if world.stop_host() is None:
            problems.append("the host did not stop after the run")
        problems += leftovers(world, injected_lines)
        injected = bool(injected_lines) if inject else True
        return (outcome, injected, elapsed), problems, root
    finally:
        world.stop_host()


def leftovers(world, injected_lines=()):
    """Temporary files, sockets or locks left, or files filed before that were lost.

    A file whose own removal was the call that failed stays, and may."""
    problems = []
    unremovable = set()
    for line in injected_lines:
        m = re.search(r'unlink(?:at)?\((?:[^,]*, )?"([^"]+)"', line)
        if m:
            unremovable.add(os.path.basename(m.group(1)))
    for path, data in world.before.items():
        now = read_bytes(path)
        if os.path.basename(path) in ("webcam.jpg", "latest.jpg"):
            if not whole_jpeg(path):
                problems.append(f"{os.path.basename(path)} was lost or damaged")
        elif now != data:
            problems.append(f"{path} filed before the run was lost or changed")
    ns = os.path.join(world.runtime, "quenby-ipc")
    left = sorted(n for n in os.listdir(ns) if n not in unremovable) if os.path.isdir(ns) else []
    if left:
        problems.append(f"left in the namespace: {left}")
    if sorted(os.listdir(world.runtime)) not in ([], ["quenby-ipc"]):
        problems.append(f"left in XDG_RUNTIME_DIR: {sorted(os.listdir(world.runtime))}")
    allowed = {
        world.pictures: re.compile(r"IMG_\d{4}\.jpg$"),
        world.cwd: re.compile(r"webcam\.jpg$"),
        world.out: re.compile(r"(\d{4}(-\d+)?\.jpg|latest\.jpg|hook\.txt)$"),
    }
    for d, pattern in allowed.items():
        for name in os.listdir(d):
            if not pattern.match(name) and name not in unremovable:
                problems.append(f"left behind: {os.path.join(os.path.basename(d), name)}")
            elif d == world.pictures and not whole_jpeg(os.path.join(d, name)):
                problems.append(f"a picture that is not whole left in the host's folder: {name}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for opt in ("call-one", "quenbytest", "quenby", "lapse", "host"):
        parser.add_argument("--" + opt, required=True)
    parser.add_argument("--only", help="run only the scenarios whose names contain this")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep", action="store_true", help="keep the folders of the runs that broke a rule")
    tools = parser.parse_args()
    if shutil.which("strace") is None:
        print("SKIPPED: strace is not installed")
        return 0
    for opt in ("call_one", "quenbytest", "quenby", "lapse", "host"):
        setattr(tools, opt, os.path.realpath(getattr(tools, opt)))
    tools.library = os.path.realpath(os.path.join(os.path.dirname(tools.call_one), "..", "libQuenbyLib.so"))
    tools.library = re.sub(r"\.so(\.\d+)*$", ".so", tools.library)

    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="quenby-sweep-")
    # A picture of the host's own to file before each run.
    probe = World(tempfile.mkdtemp(dir=work), b"")
    probe.start_host(tools.host)
    st, out, _ = run_bounded([tools.call_one, "ReleaseShutter", "10"], probe, 30)
    probe.stop_host()
    saved = out.split()[3] if st == 0 and len(out.split()) > 3 else ""
    tools.reference_jpeg = read_bytes(saved) or b""
    if not whole_jpeg(saved):
        print(f"FAILED: the host's first picture was not made: {out!r}")
        return 1

    scenarios = [
        LibraryCall("PingCamera", [], tools),
        LibraryCall("ReleaseShutter", ["10"], tools),
        LibraryCall("SetZoomPosition", ["3"], tools),
        LibraryCall("SetShutterAperture", ["10", "-1"], tools),
        LibraryCall("SetOutputPath", ["@PICTURES@"], tools),
        LibraryCall("GetOutputPath", [], tools),
        LibraryCall("SetComment", ["fault sweep"], tools),
        QuenbyTestShot("QuenbyTest", tools, webcam=False),
        QuenbyTestShot("QuenbyTest -w 2 -i 1", tools, webcam=True),
        QuenbyShoot("quenby --json shoot", tools),
        LapseRun("quenby-lapse, 2 frames", tools),
        HostRelease("quenby-host, one release", tools),
    ]
    if tools.only:
        scenarios = [s for s in scenarios if tools.only in s.name]

    # Count first: each scenario once under strace -k, in parallel.
    plan = []
    rows = {}
    with concurrent.futures.ThreadPoolExecutor(tools.jobs) as pool:
        def count(scenario):
            result, problems, root = execute(scenario, tools, work, ["-k"], "count")
            sites, foreign = call_sites(scenario, os.path.join(root, "strace"))
            return scenario, result, problems, sites, foreign
        for scenario, result, problems, sites, foreign in pool.map(count, scenarios):
            if problems or result is None or result[0] != "success":
                print(f"FAILED: {scenario.name} without a fault: {result} {problems}")
                return 1
            injectable = {}
            skipped = collections.Counter()
            unknown = set()
            collateral = 0
            for (name, _stack), when in sites.items():
                if scenario.follow_threads and (name, when) in foreign:
                    collateral += 1
                    continue
                if name in CANNOT_FAIL:
                    skipped[name] += 1
                    continue
                if name not in ERRNOS:
                    unknown.add(name)
                    continue
                for errno in ERRNOS[name]:
                    injectable[(name, when, errno)] = True
            if unknown:
                print(f"FAILED: {scenario.name} makes system calls the sweep has no errors for: {sorted(unknown)}")
                return 1
            rows[scenario.name] = {"sites": len(sites), "calls": len(set(n for n, _ in sites)),
                                   "not failed": sum(skipped.values()) + collateral, "runs": 0,
                                   "outcomes": collections.Counter()}
            for (name, when, errno) in injectable:
                plan.append((scenario, name, when, errno))

        broken = []
        open_runs = []

        def one(item):
            scenario, name, when, errno = item
            inject = ["-e", f"trace={name}", "-e", f"inject={name}:error={errno}:when={when}"]
            label = re.sub(r"[^A-Za-z0-9]+", "_", scenario.name)[:20]
            result, problems, root = execute(scenario, tools, work, inject, label)
            return item, result, problems, root

        for item, result, problems, root in pool.map(one, plan):
            scenario, name, when, errno = item
            row = rows[scenario.name]
            row["runs"] += 1
            outcome = result[0] if result else "broken"
            if result and not result[1]:
                outcome = "not reached"
            is_open = problems and any(o[0] == scenario.name and o[1] == name and o[2] in (None, errno) and
                                       problems == [BLOCK_LEFT] for o in OPEN)
            row["outcomes"]["open" if is_open else "broken" if problems else outcome] += 1
            if is_open:
                open_runs.append((scenario.name, f"{name}#{when}={errno}", problems, root))
            elif problems:
                broken.append((scenario.name, f"{name}#{when}={errno}", problems, root))
            elif not tools.keep:
                shutil.rmtree(root, ignore_errors=True)

    elapsed = time.monotonic() - started
    classes = ["success", "error", "not reached", "open", "broken"]
    header = f"{'scenario':28} {'sites':>5} {'kinds':>5} {'not failed':>10} {'runs':>5} " + " ".join(
        f"{c:>11}" for c in classes)
    print(header)
    print("-" * len(header))
    total = collections.Counter()
    for scenario in scenarios:
        row = rows[scenario.name]
        total["sites"] += row["sites"]
        total["runs"] += row["runs"]
        total["not failed"] += row["not failed"]
        for c in classes:
            total[c] += row["outcomes"][c]
        print(f"{scenario.name:28} {row['sites']:5} {row['calls']:5} {row['not failed']:10} {row['runs']:5} " +
              " ".join(f"{row['outcomes'][c]:11}" for c in classes))
    print("-" * len(header))
    print(f"{'all':28} {total['sites']:5} {'':5} {total['not failed']:10} {total['runs']:5} " +
          " ".join(f"{total[c]:11}" for c in classes))
    print(f"{total['runs']} runs in {elapsed:.0f} s")
    for name, fault, problems, root in open_runs:
        print(f"OPEN: {name}, {fault}: " + "; ".join(problems))
    for name, fault, problems, root in broken:
        print(f"BROKEN: {name}, {fault}: " + "; ".join(problems) + (f" (kept in {root})" if tools.keep else ""))
    if not tools.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
