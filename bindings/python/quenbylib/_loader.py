"""Finding and loading QuenbyLib, and declaring its seven functions."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
from pathlib import Path
from typing import Callable, List, Mapping, Optional, Sequence, Tuple

from ._results import LibraryNotFound

ENV_VAR = "QUENBYLIB_PATH"

# Where a user gets the library, for the error that says it was not found:
# the Linux wheel carries none, so its first call is where users learn it.
WHERE_FROM = f"""QuenbyLib comes with:
  - the Debian package quenbylib: apt install ./quenbylib_*.deb (the loader finds it then);
  - the Windows wheels, which carry QuenbyLib.dll (the Linux wheel carries no library);
  - cmake --install of its sources, after which the loader must find libQuenbyLib.so.1:
    ldconfig for a prefix in its cache (/usr/local/lib), or LD_LIBRARY_PATH=<prefix>/lib;
    on Windows, QuenbyLib.dll on PATH;
or set {ENV_VAR} to the library file."""

_TEXT_OUT = ctypes.POINTER(ctypes.c_char)

# name -> argument types; every function returns a RemoteResult (int32).
PROTOTYPES: Mapping[str, Sequence[type]] = {
    "PingCamera": (),
    "ReleaseShutter": (ctypes.c_int32, _TEXT_OUT, ctypes.c_int32),
    "SetZoomPosition": (ctypes.c_int32,),
    "SetShutterAperture": (ctypes.c_int32, ctypes.c_int32),
    "SetOutputPath": (ctypes.c_char_p,),
    "GetOutputPath": (_TEXT_OUT, ctypes.c_int32),
    "SetComment": (ctypes.c_char_p,),
}


def loader_class(platform: Optional[str] = None) -> Callable[[str], ctypes.CDLL]:
    """The ctypes class that calls the library's convention on this platform.

    The 32-bit Windows DLL uses __stdcall (WinDLL); on 64-bit Windows there
    is one convention and WinDLL is the same as CDLL; elsewhere it is cdecl.
    """
    platform = sys.platform if platform is None else platform
    if platform == "win32":
        return ctypes.WinDLL  # type: ignore[attr-defined,no-any-return]
    return ctypes.CDLL


def candidates(
    platform: Optional[str] = None,
    environ: Optional[Mapping[str, str]] = None,
    package_dir: Optional[Path] = None,
) -> Tuple[List[str], bool]:
    """The names to try, in order, and whether they were named explicitly.

    QUENBYLIB_PATH (a file) is the only candidate when it is set: a library
    the user named is never replaced by another one silently. Otherwise the
    library beside this package comes first, then the system loader's own
    search (plain names, then ctypes.util.find_library).
    """
    platform = sys.platform if platform is None else platform
    environ = os.environ if environ is None else environ
    package_dir = Path(__file__).resolve().parent if package_dir is None else package_dir

    named = environ.get(ENV_VAR)
    if named:
        return [named], True

    found: List[str] = []
    if platform == "win32":
        beside = [package_dir / "QuenbyLib.dll"]
        plain = ["QuenbyLib.dll"]
    else:
        # libQuenbyLib.so before libQuenbyLib.so.1 before libQuenbyLib.so.1.0.0
        beside = sorted(package_dir.glob("libQuenbyLib.so*"), key=lambda p: (len(p.name), p.name))
        plain = ["libQuenbyLib.so.1", "libQuenbyLib.so"]
    found += [str(p) for p in beside if p.is_file()]
    found += plain
    system = ctypes.util.find_library("QuenbyLib")
    if system and system not in found:
        found.append(system)
    return found, False


def declare(library: ctypes.CDLL) -> ctypes.CDLL:
    """Gives the seven functions their argument and result types."""
    for name, argtypes in PROTOTYPES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise OSError(f"{library._name} is not QuenbyLib: it has no function {name}") from None
        function.argtypes = list(argtypes)
        function.restype = ctypes.c_int32
    return library


def load_library(
    platform: Optional[str] = None,
    environ: Optional[Mapping[str, str]] = None,
    package_dir: Optional[Path] = None,
) -> ctypes.CDLL:
    """Loads QuenbyLib from the first candidate that loads.

    Raises LibraryNotFound (a QuenbyError and an OSError) naming every place
    tried, and where the library comes from, when none does. A 32-bit DLL
    does not load into a 64-bit Python, nor the other way round.
    """
    names, explicit = candidates(platform, environ, package_dir)
    load = loader_class(platform)
    failures = []
    for name in names:
        try:
            return declare(load(name))
        except OSError as error:
            failures.append(f"  {name}: {error}")
    if explicit:
        what = f"{ENV_VAR} names a library that does not load"
        instead = f"\nWith {ENV_VAR} unset, the library is looked for beside this package and by the loader.\n"
    else:
        what = f"QuenbyLib was not found ({ENV_VAR} is not set); tried"
        instead = "\n"
    raise LibraryNotFound(f"{what}:\n" + "\n".join(failures) + instead + WHERE_FROM, tried=names)
