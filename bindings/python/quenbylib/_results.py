"""The library's result codes and the exceptions that carry them."""

from __future__ import annotations

import enum
from typing import Dict, List, Optional, Sequence, Type


class RemoteResult(enum.IntEnum):
    """What a QuenbyLib call returns; the numbers are the library's own."""

    REMOTE_OK = 0
    REMOTE_NOT_RUNNING = 1
    REMOTE_NO_CAMERA = 2
    REMOTE_BUSY = 3
    REMOTE_FAILED = 4
    REMOTE_RELEASE_REFUSED = 5
    REMOTE_PATH_REFUSED = 8
    REMOTE_COMMENT_TOO_LONG = 9


# What REMOTE_FAILED means depends on the call; the words are the ones the
# quenby program prints, so that a script and a person read the same thing.
# quenby offers no zoom; the library answers REMOTE_FAILED to every zoom
# position once the camera is ready, so a refusal would mislead.
_FAILED_WORDS = {
    "ReleaseShutter": "the picture was not saved in time",
    "GetOutputPath": "the host did not report its output directory",
    "SetShutterAperture": "the host refused it",
    "SetZoomPosition": "zoom is not supported",
    "SetComment": "the host refused it",
    "SetOutputPath": "the host refused it",
}


class QuenbyError(Exception):
    """A QuenbyLib call returned something other than REMOTE_OK, or the
    library could not be loaded (LibraryNotFound).

    Each code has a subclass (``except quenbylib.Busy:``); a number this
    binding does not know is raised as QuenbyError itself. ``code`` is the
    number the library returned, ``name`` its name (``"UNKNOWN"`` for a
    number this binding does not know), ``result`` the ``RemoteResult`` or
    None for an unknown number, and ``function`` the library function that
    returned it. ``str()`` says what happened in plain words.
    LibraryNotFound, raised before any function was called, has ``code``
    and ``result`` None.

    ``QuenbyError(function, code)`` makes the subclass of that code.
    """

    code: Optional[int]
    name: str
    result: Optional[RemoteResult]
    function: Optional[str]
    #: The code a subclass stands for (None: any code not known).
    result_code: Optional[RemoteResult] = None
    #: What the code means, in the words the quenby program prints.
    words: str = "the library returned an unknown result"

    def __new__(cls, function: str, code: int):  # type: ignore[no-untyped-def]
        if cls is QuenbyError:
            cls = _BY_CODE.get(code, QuenbyError)
        return super().__new__(cls)

    def __init__(self, function: str, code: int) -> None:
        try:
            result: Optional[RemoteResult] = RemoteResult(code)
        except ValueError:
            result = None
        self.code = code
        self.result = result
        self.name = result.name if result is not None else "UNKNOWN"
        self.function = function
        super().__init__(function, code)

    def __str__(self) -> str:
        if self.result is None:
            return f"{self.function}: {self.words} ({self.code})"
        words = self.words
        if self.result is RemoteResult.REMOTE_FAILED:
            words = _FAILED_WORDS.get(self.function, words)
        return f"{self.function}: {words} ({self.name})"


class NotRunning(QuenbyError):
    """REMOTE_NOT_RUNNING: no host answered."""

    result_code = RemoteResult.REMOTE_NOT_RUNNING
    words = "Quenby is not running"


class NoCamera(QuenbyError):
    """REMOTE_NO_CAMERA: the host runs without a camera."""

    result_code = RemoteResult.REMOTE_NO_CAMERA
    words = "the camera is not connected"


class Busy(QuenbyError):
    """REMOTE_BUSY: the camera, the host or another caller is busy."""

    result_code = RemoteResult.REMOTE_BUSY
    words = "the camera is busy"


class Failed(QuenbyError):
    """REMOTE_FAILED: the host refused the call or did not finish it in time."""

    result_code = RemoteResult.REMOTE_FAILED
    words = "the host did not carry it out"


class ReleaseRefused(QuenbyError):
    """REMOTE_RELEASE_REFUSED: the host did not start the release."""

    result_code = RemoteResult.REMOTE_RELEASE_REFUSED
    words = "the host did not start the release"


class PathRefused(QuenbyError):
    """REMOTE_PATH_REFUSED: the output directory was refused."""

    result_code = RemoteResult.REMOTE_PATH_REFUSED
    words = "the host refused the output directory"


class CommentTooLong(QuenbyError):
    """REMOTE_COMMENT_TOO_LONG: the comment is over 255 bytes."""

    result_code = RemoteResult.REMOTE_COMMENT_TOO_LONG
    words = "the comment is longer than 255 bytes"


class LibraryNotFound(QuenbyError, OSError):
    """QuenbyLib could not be loaded: not found, or not a library this
    Python can load (the other bitness, or not QuenbyLib at all).

    ``str()`` names every place tried, why each failed, and where the
    library comes from. No function was called, so ``code`` and ``result``
    are None and ``name`` is ``"LIBRARY_NOT_FOUND"`` (no code of the
    library's); ``function`` is the library function a call was about to
    call (None from ``load_library()``), and ``tried`` the files and names
    tried, in order. It is an OSError as well, which is what loading a
    library raises anywhere else.
    """

    words = "QuenbyLib could not be loaded"

    tried: List[str]

    def __new__(cls, message: str, tried: Sequence[str] = (), function: Optional[str] = None) -> LibraryNotFound:
        # OSError takes its args here when a subclass has its own __new__:
        # the message alone, from which a copy or an unpickled error is made.
        return OSError.__new__(cls, message)

    def __init__(self, message: str, tried: Sequence[str] = (), function: Optional[str] = None) -> None:
        OSError.__init__(self, message)
        self.code = None
        self.result = None
        self.name = "LIBRARY_NOT_FOUND"
        self.function = function
        self.tried = list(tried)

    def __str__(self) -> str:
        return str(self.args[0])


_BY_CODE: Dict[int, Type[QuenbyError]] = {
    int(error.result_code): error
    for error in (NotRunning, NoCamera, Busy, Failed, ReleaseRefused, PathRefused, CommentTooLong)
    if error.result_code is not None
}


def check(function: str, code: int) -> None:
    """Raises the QuenbyError of code unless code is REMOTE_OK."""
    if code != RemoteResult.REMOTE_OK:
        raise QuenbyError(function, code)
