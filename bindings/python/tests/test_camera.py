"""The calls against quenby-host: what works, and each error the host can
produce, as the caller sees it."""

from __future__ import annotations

import os
import time
from pathlib import Path
from typing import Any, Callable, Tuple

import pytest

import quenbylib
from quenbylib import QuenbyError, RemoteResult


def raises_code(result: RemoteResult, call: Callable[..., Any], *args: Any) -> QuenbyError:
    with pytest.raises(QuenbyError) as caught:
        call(*args)
    assert caught.value.code == result
    assert caught.value.result is result
    assert caught.value.name == result.name
    return caught.value


def test_ready_camera_takes_pictures_into_the_output_dir(host: Any) -> None:
    quenbylib.ping()
    first = quenbylib.release()
    second = quenbylib.release(timeout=10)
    assert first != second
    for path in (first, second):
        assert Path(path).parent == host.output_dir
        assert Path(path).read_bytes()[:2] == b"\xff\xd8", "a JPEG starts with SOI"


def test_card_only_release_returns_an_empty_path(start_host: Callable[..., Any]) -> None:
    start_host("--card-only")
    assert quenbylib.release() == ""


def test_settings_within_the_cameras_scales_are_accepted(host: Any) -> None:
    quenbylib.set_shutter(0)
    quenbylib.set_shutter(39)
    quenbylib.set_aperture(0)
    quenbylib.set_aperture(19)
    quenbylib.set_comment("")
    quenbylib.set_comment("Garden, north side")
    quenbylib.set_comment("\u00e9" * 127 + "x")  # 255 bytes in UTF-8: the limit


def test_output_dir_round_trips_and_pictures_land_there(host: Any, tmp_path: Path) -> None:
    assert quenbylib.output_dir() == str(host.output_dir)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    quenbylib.set_output_dir(elsewhere)
    assert quenbylib.output_dir() == str(elsewhere)
    assert Path(quenbylib.release()).parent == elsewhere


# What a call raises when the host runs but cannot do it.
REFUSALS = [
    ("--no-camera", quenbylib.ping, (), RemoteResult.REMOTE_NO_CAMERA),
    ("--no-camera", quenbylib.release, (), RemoteResult.REMOTE_NO_CAMERA),
    ("--no-camera", quenbylib.set_shutter, (1,), RemoteResult.REMOTE_NO_CAMERA),
    ("--no-camera", quenbylib.set_zoom, (1,), RemoteResult.REMOTE_NO_CAMERA),
    ("--busy", quenbylib.ping, (), RemoteResult.REMOTE_BUSY),
    ("--busy", quenbylib.release, (), RemoteResult.REMOTE_BUSY),
    ("--busy", quenbylib.set_aperture, (1,), RemoteResult.REMOTE_BUSY),
    ("--busy", quenbylib.set_comment, ("x",), RemoteResult.REMOTE_BUSY),
    ("--busy", quenbylib.set_output_dir, ("/",), RemoteResult.REMOTE_BUSY),
    (None, quenbylib.set_shutter, (40,), RemoteResult.REMOTE_FAILED),
    (None, quenbylib.set_shutter, (99,), RemoteResult.REMOTE_FAILED),
    (None, quenbylib.set_aperture, (20,), RemoteResult.REMOTE_FAILED),
    (None, quenbylib.set_zoom, (0,), RemoteResult.REMOTE_FAILED),
    (None, quenbylib.set_output_dir, ("/no/such/directory",), RemoteResult.REMOTE_PATH_REFUSED),
    (None, quenbylib.set_output_dir, ("",), RemoteResult.REMOTE_PATH_REFUSED),
]


@pytest.mark.parametrize("option, call, args, result", REFUSALS, ids=lambda v: getattr(v, "__name__", None))
def test_refusals_raise_their_code(
    start_host: Callable[..., Any], option: Any, call: Callable[..., Any], args: Tuple[Any, ...], result: RemoteResult
) -> None:
    start_host(*([option] if option else []))
    error = raises_code(result, call, *args)
    assert result.name in str(error)


def test_text_calls_work_without_a_camera(start_host: Callable[..., Any], tmp_path: Path) -> None:
    host = start_host("--no-camera")
    quenbylib.set_comment("no camera yet")
    quenbylib.set_output_dir(tmp_path)
    assert quenbylib.output_dir() == str(tmp_path)
    assert host.output_dir != tmp_path


ALL_CALLS = [
    (quenbylib.ping, ()),
    (quenbylib.release, (1,)),
    (quenbylib.set_shutter, (1,)),
    (quenbylib.set_aperture, (1,)),
    (quenbylib.set_zoom, (1,)),
    (quenbylib.set_output_dir, ("/",)),
    (quenbylib.output_dir, ()),
    (quenbylib.set_comment, ("x",)),
]


@pytest.mark.parametrize("call, args", ALL_CALLS, ids=lambda v: getattr(v, "__name__", None))
def test_without_a_host_every_call_raises_not_running(call: Callable[..., Any], args: Tuple[Any, ...]) -> None:
    raises_code(RemoteResult.REMOTE_NOT_RUNNING, call, *args)


def test_a_save_slower_than_the_timeout_raises_failed(start_host: Callable[..., Any]) -> None:
    host = start_host("--save-delay", "4000")
    started = time.monotonic()
    raises_code(RemoteResult.REMOTE_FAILED, quenbylib.release, 1)
    assert time.monotonic() - started < 3.5, "the wait ends at the timeout, not at the save"
    assert not list(host.output_dir.iterdir()), "gave up before the host saved"


def test_release_refused_needs_a_host_that_refuses() -> None:
    pytest.skip(
        "quenby-host has no option to refuse a release; "
        "test_codes.py checks that release() raises REMOTE_RELEASE_REFUSED through a stand-in"
    )


def test_the_library_is_the_one_quenbylib_path_names() -> None:
    library = quenbylib.load_library()
    assert Path(library._name) == Path(os.environ["QUENBYLIB_PATH"])
