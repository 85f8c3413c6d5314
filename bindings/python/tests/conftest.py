"""Each test runs in a world of its own: a fresh XDG_RUNTIME_DIR, so that
the library and the quenby-host it starts meet nobody else.

QUENBYLIB_PATH and QUENBY_HOST name the library and the host program, and
QUENBY_PYTHON_STAGE the folder that holds the built copy of the package (with
its _version.py); CTest sets all three. Without them the dev build's are used.
"""

from __future__ import annotations

import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List, Optional

import pytest

SOURCE_ROOT = Path(__file__).resolve().parents[3]
PACKAGE_ROOT = Path(os.environ.get("QUENBY_PYTHON_STAGE") or SOURCE_ROOT / "build" / "dev" / "python")
if not (PACKAGE_ROOT / "quenbylib" / "_version.py").is_file():
    raise pytest.UsageError(f"{PACKAGE_ROOT} holds no built quenbylib: build the dev preset or set QUENBY_PYTHON_STAGE")
sys.path.insert(0, str(PACKAGE_ROOT))

import quenbylib  # noqa: E402
from quenbylib import _camera  # noqa: E402

READY_TIMEOUT_S = 10.0


def _built_file(variable: str, name: str) -> Path:
    path = Path(os.environ.get(variable) or SOURCE_ROOT / "build" / "dev" / name)
    if not path.is_file():
        raise pytest.UsageError(f"{path} does not exist: build the dev preset or set {variable}")
    return path


LIBRARY_PATH = _built_file("QUENBYLIB_PATH", "libQuenbyLib.so")
HOST_PATH = _built_file("QUENBY_HOST", "quenby-host")
# The package finds the library the way a user's program would.
os.environ["QUENBYLIB_PATH"] = str(LIBRARY_PATH)


@pytest.fixture(autouse=True)
def world(monkeypatch: pytest.MonkeyPatch) -> Iterator[Path]:
    # Short, under /tmp: the library's sockets live below it and their
    # paths have a length limit that pytest's own temporary paths exceed.
    runtime = Path(tempfile.mkdtemp(prefix="qb-"))
    runtime.chmod(0o700)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(runtime))
    yield runtime
    shutil.rmtree(runtime, ignore_errors=True)


class Host:
    """A quenby-host process in the test's world."""

    def __init__(self, output_dir: Path, options: List[str]) -> None:
        self.output_dir = output_dir
        self.process = subprocess.Popen(
            [str(HOST_PATH), "--output-dir", str(output_dir), *options],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        seen = b""
        deadline = time.monotonic() + READY_TIMEOUT_S
        assert self.process.stdout is not None
        while b"ready" not in seen:
            left = deadline - time.monotonic()
            readable, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            chunk = os.read(self.process.stdout.fileno(), 4096) if readable else b""
            if not chunk:
                self.stop()
                raise RuntimeError(f"quenby-host did not get ready: {seen.decode(errors='replace')}")
            seen += chunk

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stdout is not None:
            self.process.stdout.close()


@pytest.fixture
def start_host(tmp_path: Path) -> Iterator[Callable[..., Host]]:
    """start_host("--busy", ...) starts quenby-host saving into tmp_path/pictures."""
    hosts: List[Host] = []

    def start(*options: str) -> Host:
        pictures = tmp_path / "pictures"
        pictures.mkdir(exist_ok=True)
        hosts.append(Host(pictures, list(options)))
        return hosts[-1]

    yield start
    for host in hosts:
        host.stop()


@pytest.fixture
def host(start_host: Callable[..., Host]) -> Host:
    """A host with a ready camera."""
    return start_host()


class Probe:
    """Stands in for the loaded library: counts the calls per function and
    how many were under way at once, then calls the real library (or returns
    a scripted code instead)."""

    def __init__(self, library: Any, codes: Dict[str, int], hold_s: float) -> None:
        self._library = library
        self._codes = codes
        self._hold_s = hold_s
        self._guard = threading.Lock()
        self._inside = 0
        self.most_at_once = 0
        self.calls: List[str] = []

    def __getattr__(self, name: str) -> Callable[..., int]:
        def call(*args: Any) -> int:
            with self._guard:
                self.calls.append(name)
                self._inside += 1
                self.most_at_once = max(self.most_at_once, self._inside)
            try:
                time.sleep(self._hold_s)
                if name in self._codes:
                    return self._codes[name]
                return int(getattr(self._library, name)(*args))
            finally:
                with self._guard:
                    self._inside -= 1

        return call


@pytest.fixture
def probe(monkeypatch: pytest.MonkeyPatch) -> Callable[..., Probe]:
    """probe(codes={"PingCamera": 42}, hold_s=0.0) puts a Probe in place of
    the library the package calls."""

    def install(codes: Optional[Dict[str, int]] = None, hold_s: float = 0.0) -> Probe:
        real = quenbylib.load_library()
        assert isinstance(real, ctypes.CDLL)
        stand_in = Probe(real, dict(codes or {}), hold_s)
        monkeypatch.setattr(_camera, "_library", stand_in)
        return stand_in

    return install
