"""Threads of one process never have two library calls under way at once."""

from __future__ import annotations

import contextlib
import threading
from pathlib import Path
from typing import Any, Callable, List

import pytest

import quenbylib
from quenbylib import _camera

THREADS = 4
CALLS_EACH = 5


def call_together(work: Callable[[], Any], threads: int = THREADS) -> List[BaseException]:
    """Runs work on several threads released at the same moment; returns what they raised."""
    start = threading.Barrier(threads)
    errors: List[BaseException] = []

    def run() -> None:
        start.wait()
        try:
            work()
        except BaseException as error:  # noqa: B902 - handed back to the test
            errors.append(error)

    workers = [threading.Thread(target=run) for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return errors


def ping_repeatedly() -> None:
    for _ in range(CALLS_EACH):
        quenbylib.ping()


def test_calls_from_threads_do_not_overlap(host: Any, probe: Callable[..., Any]) -> None:
    # Each call lingers inside the library long enough for others to try.
    calls = probe(hold_s=0.02)
    assert call_together(ping_repeatedly) == []
    assert len(calls.calls) == THREADS * CALLS_EACH
    assert calls.most_at_once == 1


def test_without_the_lock_the_probe_sees_overlap(
    host: Any, probe: Callable[..., Any], monkeypatch: pytest.MonkeyPatch
) -> None:
    # Shows that the test above can fail: the same run with the lock taken out.
    monkeypatch.setattr(_camera, "_call_lock", contextlib.nullcontext())
    calls = probe(hold_s=0.02)
    call_together(ping_repeatedly)
    assert calls.most_at_once > 1


def test_releases_from_threads_each_get_their_own_picture(start_host: Callable[..., Any]) -> None:
    # Overlapping releases would end each other's wait (one caller's ping
    # overwrites the status the other waits on).
    host = start_host("--save-delay", "200")
    pictures: List[str] = []
    errors = call_together(lambda: pictures.append(quenbylib.release(timeout=10)), threads=3)
    assert errors == []
    assert len(set(pictures)) == 3
    assert all(Path(p).parent == host.output_dir and Path(p).is_file() for p in pictures)
