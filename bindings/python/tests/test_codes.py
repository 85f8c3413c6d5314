"""What the binding makes of each code, and what it refuses before calling."""

from __future__ import annotations

import re
from typing import Any, Callable, Tuple

import pytest

import quenbylib
from quenbylib import QuenbyError, RemoteResult

from conftest import SOURCE_ROOT


def test_the_enum_has_the_headers_numbers() -> None:
    header = (SOURCE_ROOT / "lib" / "QuenbyLib.h").read_text()
    declared = {name: int(value) for name, value in re.findall(r"\b(REMOTE_\w+) = (\d+)", header)}
    assert len(declared) == 8
    assert {result.name: int(result) for result in RemoteResult} == declared


@pytest.mark.parametrize("result", [r for r in RemoteResult if r is not RemoteResult.REMOTE_OK], ids=str)
def test_every_code_but_ok_raises_with_its_name(probe: Callable[..., Any], result: RemoteResult) -> None:
    # Some of these (REMOTE_RELEASE_REFUSED) quenby-host cannot produce.
    probe(codes={"ReleaseShutter": int(result)})
    with pytest.raises(QuenbyError) as caught:
        quenbylib.release()
    assert (caught.value.code, caught.value.name, caught.value.function) == (
        int(result),
        result.name,
        "ReleaseShutter",
    )


@pytest.mark.parametrize("code", [-1, 6, 7, 10, 2**31 - 1])
def test_an_unknown_code_still_raises(probe: Callable[..., Any], code: int) -> None:
    probe(codes={"PingCamera": code})
    with pytest.raises(QuenbyError) as caught:
        quenbylib.ping()
    assert (caught.value.code, caught.value.name, caught.value.result) == (code, "UNKNOWN", None)
    assert str(code) in str(caught.value)


# Each is refused by the binding: no library function may be called.
BAD_ARGUMENTS = [
    (quenbylib.set_shutter, (-1,), ValueError),  # -1 means "unchanged" to the library
    (quenbylib.set_shutter, (2**31,), ValueError),
    (quenbylib.set_shutter, (1.0,), TypeError),
    (quenbylib.set_shutter, (True,), TypeError),
    (quenbylib.set_aperture, (-1,), ValueError),
    (quenbylib.set_aperture, (2**40,), ValueError),
    (quenbylib.set_zoom, (-5,), ValueError),
    (quenbylib.release, (-1,), ValueError),  # the library would wait 60 s
    (quenbylib.release, (0,), ValueError),  # would return while the camera still captures
    (quenbylib.release, (61,), ValueError),
    (quenbylib.release, ("10",), TypeError),
    (quenbylib.set_comment, ("x" * 256,), ValueError),
    (quenbylib.set_comment, ("\u00e9" * 128,), ValueError),  # 128 characters, 256 bytes
    (quenbylib.set_comment, ("a\0b",), ValueError),
    (quenbylib.set_comment, (12,), TypeError),
    (quenbylib.set_output_dir, ("/" + "d" * 260,), ValueError),
    (quenbylib.set_output_dir, ("/tmp/\u5199" * 40,), ValueError),  # 240 characters, 320 bytes
    (quenbylib.set_output_dir, (b"/tmp\0",), ValueError),
    (quenbylib.set_output_dir, (None,), TypeError),
]


@pytest.mark.parametrize("call, args, error", BAD_ARGUMENTS, ids=lambda v: getattr(v, "__name__", None))
def test_bad_arguments_are_refused_before_any_call(
    probe: Callable[..., Any], call: Callable[..., Any], args: Tuple[Any, ...], error: type
) -> None:
    calls = probe()
    with pytest.raises(error):
        call(*args)
    assert calls.calls == []


def test_the_probe_sees_calls_that_are_made(probe: Callable[..., Any]) -> None:
    calls = probe()
    with pytest.raises(QuenbyError):
        quenbylib.set_comment("x" * 255)
    assert calls.calls == ["SetComment"]
