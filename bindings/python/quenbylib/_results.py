"""The library's result codes and the exception that carries them."""

from __future__ import annotations

import enum
from typing import Optional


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


class QuenbyError(Exception):
    """A QuenbyLib call returned something other than REMOTE_OK.

    ``code`` is the number the library returned, ``name`` its name
    (``"UNKNOWN"`` for a number this binding does not know), ``result`` the
    ``RemoteResult`` or None for an unknown number, and ``function`` the
    library function that returned it.
    """

    code: int
    name: str
    result: Optional[RemoteResult]
    function: str

    def __init__(self, function: str, code: int) -> None:
        try:
            result: Optional[RemoteResult] = RemoteResult(code)
        except ValueError:
            result = None
        self.code = code
        self.result = result
        self.name = result.name if result is not None else "UNKNOWN"
        self.function = function
        super().__init__(f"{function} returned {self.name} ({code})")


def check(function: str, code: int) -> None:
    """Raises QuenbyError unless code is REMOTE_OK."""
    if code != RemoteResult.REMOTE_OK:
        raise QuenbyError(function, code)
