"""Finding the library, and the Windows branch (WinDLL, the ANSI code page)
run here with Windows' pieces stood in for: this machine has no Windows
Python."""

from __future__ import annotations

import codecs
import ctypes
import ctypes.util
import os
import pickle
import sys
from pathlib import Path
from typing import Any, Callable, Iterator, List, Optional

import pytest

import quenbylib
from quenbylib import QuenbyError, _camera, _loader

from conftest import LIBRARY_PATH


class FakeWinDLL:
    """Records what it was asked to load; loads the real (Linux) library
    for names in `real`, fails for the others as LoadLibrary would."""

    refusal = "[WinError 126] The specified module could not be found: {name}"

    def __init__(self, real: Optional[List[str]] = None) -> None:
        self.tried: List[str] = []
        self.real = real or []

    def __call__(self, name: str) -> ctypes.CDLL:
        self.tried.append(name)
        if name in self.real:
            return ctypes.CDLL(str(LIBRARY_PATH))
        raise OSError(self.refusal.format(name=name))


class FakeCDLL(FakeWinDLL):
    """The same for CDLL: a machine where the system's loader finds no
    QuenbyLib, whatever this one has installed."""

    refusal = "{name}: cannot open shared object file: No such file or directory"


@pytest.fixture
def ansi_codec() -> Iterator[None]:
    """Makes "mbcs", the ANSI code page's codec, mean Windows-1252 here."""

    def search(name: str) -> Optional[codecs.CodecInfo]:
        return codecs.lookup("cp1252") if name == "mbcs" else None

    codecs.register(search)
    yield
    codecs.unregister(search)


def test_windows_loads_with_windll_and_elsewhere_with_cdll(monkeypatch: pytest.MonkeyPatch) -> None:
    fake = FakeWinDLL()
    monkeypatch.setattr(ctypes, "WinDLL", fake, raising=False)
    assert _loader.loader_class("win32") is fake
    assert _loader.loader_class("linux") is ctypes.CDLL
    monkeypatch.setattr(sys, "platform", "win32")
    assert _loader.loader_class() is fake


def test_windows_looks_beside_the_package_then_on_the_system(
    monkeypatch: pytest.MonkeyPatch, tmp_path: Path
) -> None:
    fake = FakeWinDLL()
    monkeypatch.setattr(ctypes, "WinDLL", fake, raising=False)
    monkeypatch.setattr(ctypes.util, "find_library", lambda name: rf"C:\Program Files\Quenby\{name}.dll")
    (tmp_path / "QuenbyLib.dll").write_bytes(b"MZ")
    with pytest.raises(OSError) as caught:
        _loader.load_library(platform="win32", environ={}, package_dir=tmp_path)
    assert fake.tried == [
        str(tmp_path / "QuenbyLib.dll"),
        "QuenbyLib.dll",
        r"C:\Program Files\Quenby\QuenbyLib.dll",
    ]
    assert all(name in str(caught.value) for name in fake.tried)


def test_the_environment_variable_is_the_only_place_when_set(
    monkeypatch: pytest.MonkeyPatch, tmp_path: Path
) -> None:
    fake = FakeWinDLL()
    monkeypatch.setattr(ctypes, "WinDLL", fake, raising=False)
    (tmp_path / "QuenbyLib.dll").write_bytes(b"MZ")
    with pytest.raises(OSError, match="QUENBYLIB_PATH names"):
        _loader.load_library(platform="win32", environ={"QUENBYLIB_PATH": r"D:\x\QuenbyLib.dll"}, package_dir=tmp_path)
    assert fake.tried == [r"D:\x\QuenbyLib.dll"]


def test_linux_finds_the_library_beside_the_package(tmp_path: Path) -> None:
    for name in ("libQuenbyLib.so.1", "libQuenbyLib.so"):
        (tmp_path / name).symlink_to(LIBRARY_PATH)
    names, explicit = _loader.candidates(platform="linux", environ={}, package_dir=tmp_path)
    assert not explicit
    assert names[:2] == [str(tmp_path / "libQuenbyLib.so"), str(tmp_path / "libQuenbyLib.so.1")]
    library = _loader.load_library(platform="linux", environ={}, package_dir=tmp_path)
    assert library._name == str(tmp_path / "libQuenbyLib.so")


def test_a_library_without_the_seven_functions_is_refused() -> None:
    other = ctypes.util.find_library("m")
    assert other, "the C maths library is on every Linux machine"
    with pytest.raises(OSError, match="is not QuenbyLib"):
        _loader.load_library(platform="linux", environ={"QUENBYLIB_PATH": other})


# What the error must say about where the library comes from.
WHERE_FROM = [
    "apt install ./quenbylib_*.deb",
    "Windows wheels, which carry QuenbyLib.dll",
    "cmake --install",
    "ldconfig",
    "LD_LIBRARY_PATH",
    "set QUENBYLIB_PATH to the library file",
]

# platform, whether QUENBYLIB_PATH names a file (one that does not exist),
# the loader put in place (None: the real one), the error's first line.
NOT_LOADING = [
    ("linux", False, FakeCDLL, "QuenbyLib was not found (QUENBYLIB_PATH is not set); tried:"),
    ("win32", False, FakeWinDLL, "QuenbyLib was not found (QUENBYLIB_PATH is not set); tried:"),
    ("linux", True, None, "QUENBYLIB_PATH names a library that does not load:"),
    ("win32", True, FakeWinDLL, "QUENBYLIB_PATH names a library that does not load:"),
]


@pytest.mark.parametrize("platform, named, stand_in, first_line", NOT_LOADING)
def test_no_library_raises_library_not_found_saying_where_it_comes_from(
    monkeypatch: pytest.MonkeyPatch,
    tmp_path: Path,
    platform: str,
    named: bool,
    stand_in: Optional[type],
    first_line: str,
) -> None:
    missing = str(tmp_path / "gone" / ("QuenbyLib.dll" if platform == "win32" else "libQuenbyLib.so.1"))
    environ = {"QUENBYLIB_PATH": missing} if named else {}
    monkeypatch.setattr(ctypes.util, "find_library", lambda name: None)
    fake = stand_in() if stand_in else None
    if fake is not None:
        monkeypatch.setattr(ctypes, "WinDLL" if platform == "win32" else "CDLL", fake, raising=False)

    # Callers catch it as any other error of the binding, or as a load failure.
    with pytest.raises(QuenbyError) as caught:
        _loader.load_library(platform=platform, environ=environ, package_dir=tmp_path)
    error = caught.value
    assert type(error) is quenbylib.LibraryNotFound and isinstance(error, OSError)
    text = str(error)
    assert text.splitlines()[0] == first_line
    assert error.tried == (fake.tried if fake else [missing]) and error.tried
    assert all(f"  {name}: " in text for name in error.tried)
    assert [part for part in WHERE_FROM if part not in text] == []
    assert (error.code, error.result, error.name, error.function) == (None, None, "LIBRARY_NOT_FOUND", None)
    # Errors cross to other processes (multiprocessing) by pickling.
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), str(copy), copy.tried) == (quenbylib.LibraryNotFound, text, error.tried)


def test_the_first_call_raises_library_not_found_and_a_later_one_loads(
    monkeypatch: pytest.MonkeyPatch, tmp_path: Path
) -> None:
    monkeypatch.setattr(_camera, "_library", None)
    monkeypatch.setenv("QUENBYLIB_PATH", str(tmp_path / "libQuenbyLib.so.1"))
    with pytest.raises(quenbylib.LibraryNotFound) as caught:
        quenbylib.ping()
    assert caught.value.function == "PingCamera"
    assert str(caught.value).startswith("QUENBYLIB_PATH names a library that does not load:")
    assert caught.value.tried == [str(tmp_path / "libQuenbyLib.so.1")]
    monkeypatch.setenv("QUENBYLIB_PATH", str(LIBRARY_PATH))
    with pytest.raises(quenbylib.NotRunning):  # loaded this time; there is no host
        quenbylib.ping()


def test_the_windows_branch_end_to_end(
    host: Any, tmp_path: Path, monkeypatch: pytest.MonkeyPatch, ansi_codec: None
) -> None:
    # "Caf\xe9" is "Café" in Windows-1252; 0x81 is a byte it leaves undefined.
    cafe = tmp_path / os.fsdecode(b"Caf\xe9")
    cafe.mkdir()
    odd = tmp_path / os.fsdecode(b"odd\x81")
    odd.mkdir()
    fake = FakeWinDLL(real=[str(LIBRARY_PATH)])
    with monkeypatch.context() as windows:
        windows.setattr(sys, "platform", "win32")
        windows.setattr(ctypes, "WinDLL", fake, raising=False)
        windows.setattr(_camera, "_library", None)

        quenbylib.set_output_dir(str(tmp_path) + "/Caf\u00e9")
        assert quenbylib.output_dir() == str(tmp_path) + "/Caf\u00e9"
        picture = quenbylib.release()
        assert picture.startswith(str(tmp_path) + "/Caf\u00e9/")
        with pytest.raises(ValueError, match="ANSI code page"):
            quenbylib.set_comment("\u5199\u771f")
        with pytest.raises(ValueError, match="256 bytes"):
            quenbylib.set_comment("\u00e9" * 255 + "x")
        quenbylib.set_comment("\u00e9" * 255)  # one byte each in the code page: at the limit

        quenbylib.set_output_dir(os.fsencode(odd))
        assert quenbylib.output_dir() == str(tmp_path) + "/odd\ufffd"
        assert fake.tried == [str(LIBRARY_PATH)]
    assert os.path.isfile(os.fsencode(tmp_path) + b"/Caf\xe9/" + os.fsencode(Path(picture).name))
