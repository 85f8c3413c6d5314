"""Finding the library, and the Windows branch (WinDLL, the ANSI code page)
run here with Windows' pieces stood in for: this machine has no Windows
Python."""

from __future__ import annotations

import codecs
import ctypes
import ctypes.util
import os
import sys
from pathlib import Path
from typing import Any, Callable, Iterator, List, Optional

import pytest

import quenbylib
from quenbylib import _camera, _loader

from conftest import LIBRARY_PATH


class FakeWinDLL:
    """Records what it was asked to load; loads the real (Linux) library
    for names in `real`, fails for the others as LoadLibrary would."""

    def __init__(self, real: Optional[List[str]] = None) -> None:
        self.tried: List[str] = []
        self.real = real or []

    def __call__(self, name: str) -> ctypes.CDLL:
        self.tried.append(name)
        if name in self.real:
            return ctypes.CDLL(str(LIBRARY_PATH))
        raise OSError(f"[WinError 126] The specified module could not be found: {name}")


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
