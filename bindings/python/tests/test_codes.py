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


@pytest.mark.parametrize(
    "macro, value",
    [
        ("QUENBYLIB_OUTPUT_PATH_MAX", quenbylib._camera.OUTPUT_DIR_LIMIT),
        ("QUENBYLIB_COMMENT_MAX", quenbylib._camera.COMMENT_LIMIT),
        ("QUENBYLIB_PATH_SIZE", quenbylib._camera.TEXT_BUFFER_SIZE),
    ],
)
def test_the_limits_are_the_headers(macro: str, value: int) -> None:
    header = (SOURCE_ROOT / "lib" / "QuenbyLib.h").read_text()
    defined = re.search(rf"^#define {macro} +(\d+)$", header, re.MULTILINE)
    assert defined is not None, macro
    assert int(defined.group(1)) == value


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


# Each code's class, and the words quenby prints for it after the call.
CODE_CLASSES = [
    (RemoteResult.REMOTE_NOT_RUNNING, "NotRunning", "PingCamera", "Quenby is not running"),
    (RemoteResult.REMOTE_NO_CAMERA, "NoCamera", "PingCamera", "the camera is not connected"),
    (RemoteResult.REMOTE_BUSY, "Busy", "ReleaseShutter", "the camera is busy"),
    (RemoteResult.REMOTE_FAILED, "Failed", "ReleaseShutter", "the picture was not saved in time"),
    (RemoteResult.REMOTE_FAILED, "Failed", "GetOutputPath", "the host did not report its output directory"),
    (RemoteResult.REMOTE_FAILED, "Failed", "SetShutterAperture", "the host refused it"),
    (RemoteResult.REMOTE_FAILED, "Failed", "SetComment", "the host refused it"),
    (RemoteResult.REMOTE_FAILED, "Failed", "SetOutputPath", "the host refused it"),
    (RemoteResult.REMOTE_FAILED, "Failed", "SetZoomPosition", "zoom is not supported"),
    (RemoteResult.REMOTE_FAILED, "Failed", "PingCamera", "the host did not carry it out"),
    (RemoteResult.REMOTE_RELEASE_REFUSED, "ReleaseRefused", "ReleaseShutter", "the host did not start the release"),
    (
        RemoteResult.REMOTE_PATH_REFUSED,
        "PathRefused",
        "SetOutputPath",
        "the host refused the output directory",
    ),
    (RemoteResult.REMOTE_COMMENT_TOO_LONG, "CommentTooLong", "SetComment", "the comment is longer than 255 bytes"),
]


@pytest.mark.parametrize("result, class_name, function, words", CODE_CLASSES, ids=lambda v: str(v))
def test_each_code_raises_its_own_class_in_plain_words(
    probe: Callable[..., Any], result: RemoteResult, class_name: str, function: str, words: str
) -> None:
    calls = {
        "PingCamera": quenbylib.ping,
        "ReleaseShutter": quenbylib.release,
        "GetOutputPath": quenbylib.output_dir,
        "SetShutterAperture": lambda: quenbylib.set_shutter(3),
        "SetZoomPosition": lambda: quenbylib.set_zoom(0),
        "SetComment": lambda: quenbylib.set_comment("x"),
        "SetOutputPath": lambda: quenbylib.set_output_dir("/tmp"),
    }
    probe(codes={function: int(result)})
    error_class = getattr(quenbylib, class_name)
    with pytest.raises(error_class) as caught:
        calls[function]()
    assert type(caught.value) is error_class and isinstance(caught.value, QuenbyError)
    assert str(caught.value) == f"{function}: {words} ({result.name})"
    # Made by hand, the base class gives the code's class as well.
    assert type(QuenbyError(function, int(result))) is error_class


def test_the_classes_are_one_per_code_and_public() -> None:
    classes = {result: [c for c in QuenbyError.__subclasses__() if c.result_code is result] for result in RemoteResult}
    assert classes.pop(RemoteResult.REMOTE_OK) == []
    assert all(len(found) == 1 for found in classes.values()), classes
    assert all(found[0].__name__ in quenbylib.__all__ for found in classes.values())


def test_the_version_is_the_headers() -> None:
    header = (SOURCE_ROOT / "lib" / "QuenbyLib.h").read_text()
    parts = [re.search(rf"#define QUENBYLIB_VERSION_{part} +(\d+)", header) for part in ("MAJOR", "MINOR", "PATCH")]
    assert all(parts)
    assert quenbylib.__version__ == ".".join(m.group(1) for m in parts if m)


def test_help_names_nothing_private() -> None:
    import pydoc

    text = pydoc.plain(pydoc.render_doc(quenbylib))
    # The package's own files are listed by pydoc whatever they are called;
    # everything after them is what a user reads about.
    documented = text.split("CLASSES", 1)[1]
    private = sorted(set(re.findall(r"(?<![\w.])_[a-z]\w*|quenbylib\._\w+", documented)))
    assert private == []
    assert sorted(quenbylib.__all__) == sorted(name for name in vars(quenbylib) if not name.startswith("_"))


@pytest.mark.parametrize("code", [-1, 6, 7, 10, 2**31 - 1])
def test_an_unknown_code_still_raises(probe: Callable[..., Any], code: int) -> None:
    probe(codes={"PingCamera": code})
    with pytest.raises(QuenbyError) as caught:
        quenbylib.ping()
    assert (caught.value.code, caught.value.name, caught.value.result) == (code, "UNKNOWN", None)
    assert type(caught.value) is QuenbyError
    assert str(caught.value) == f"PingCamera: the library returned an unknown result ({code})"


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
