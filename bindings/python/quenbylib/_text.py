"""Text at the library boundary: 8-bit, NUL-terminated, limited in bytes.

On Windows the library takes and gives text in the system's ANSI code page
(the "A" functions of the host); elsewhere paths are the file system's
bytes, so the file system encoding with surrogateescape round-trips even
names that do not decode.
"""

from __future__ import annotations

import os
import sys
from typing import Union

TextArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# The ANSI code page's codec (Windows only).
ANSI_CODEC = "mbcs"


def _on_windows() -> bool:
    return sys.platform == "win32"


def encode(text: TextArg, what: str, limit: int) -> bytes:
    """Returns text as the bytes the library takes, checked against limit.

    Raises ValueError for text that holds a NUL, that the encoding cannot
    represent, or that is longer than limit bytes once encoded; TypeError
    for anything that is not text, bytes or a path.
    """
    value = os.fspath(text)
    if isinstance(value, bytes):
        raw = value
    elif _on_windows():
        try:
            raw = value.encode(ANSI_CODEC, "strict")
        except UnicodeEncodeError as error:
            raise ValueError(f"{what} has characters outside the system's ANSI code page: {error}") from None
    else:
        raw = os.fsencode(value)
    if b"\0" in raw:
        raise ValueError(f"{what} contains a NUL character")
    if len(raw) > limit:
        raise ValueError(f"{what} is {len(raw)} bytes long; the library takes at most {limit}")
    return raw


def decode(raw: bytes) -> str:
    """Returns the library's text as str; it never fails.

    On Windows a byte sequence that is not valid in the ANSI code page comes
    back as U+FFFD; elsewhere undecodable bytes come back as surrogates, so
    that os.fsencode gives the very bytes back.
    """
    if _on_windows():
        return raw.decode(ANSI_CODEC, "replace")
    return os.fsdecode(raw)
