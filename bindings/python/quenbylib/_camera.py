"""The camera calls: checked arguments in, str out, QuenbyError on failure.

The library lets one call of the session run at a time and answers
REMOTE_BUSY to a call that waited QUENBYLIB_LOCK_WAIT_MS (2 s) for its turn,
while a release keeps its turn for up to 60 s. ctypes lets other threads run
while a foreign call is under way; so that threads of this process wait for
each other instead of being told busy, every call holds one lock for this
process, a release until the picture is saved or the wait ends.
"""

from __future__ import annotations

import ctypes
import operator
import threading
from typing import Any, Optional, Union

from . import _loader, _text
from ._text import TextArg
from ._results import LibraryNotFound, check

INT32_MAX = 2**31 - 1
# The library's limits, in bytes without the NUL: QUENBYLIB_OUTPUT_PATH_MAX
# and QUENBYLIB_COMMENT_MAX of its header (a test holds them to it).
OUTPUT_DIR_LIMIT = 260
COMMENT_LIMIT = 255
# One buffer holds any path the host writes, whole: QUENBYLIB_PATH_SIZE.
TEXT_BUFFER_SIZE = 768
# ReleaseShutter waits at most this long, whatever it is asked.
LONGEST_RELEASE_WAIT = 60
# A release that waits no time returns while the camera is still capturing:
# it fails, the picture is saved all the same, and the next call meets a
# host still busy with it.
SHORTEST_RELEASE_WAIT = 1

_call_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def _call(name: str, *args: Any) -> None:
    """Calls one library function under the lock, loading it on first use."""
    global _library
    with _call_lock:
        if _library is None:
            try:
                _library = _loader.load_library()
            except LibraryNotFound as error:
                error.function = name
                raise
        code = getattr(_library, name)(*args)
    check(name, code)


def _count(value: int, what: str, highest: int, lowest: int = 0) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an int, not bool")
    number = operator.index(value)
    if not lowest <= number <= highest:
        raise ValueError(f"{what} must be from {lowest} to {highest}, not {number}")
    return number


def ping() -> None:
    """Returns when the host runs and its camera is ready; raises QuenbyError
    (REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA, REMOTE_BUSY) otherwise."""
    _call("PingCamera")


def release(timeout: int = LONGEST_RELEASE_WAIT) -> str:
    """Takes a picture, waits up to timeout seconds (1 to 60) until the host
    has saved it, and returns the path it was saved as ("" when the host
    keeps it on the camera's card only).

    Raises QuenbyError: REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA, REMOTE_BUSY,
    REMOTE_FAILED (not saved in time), REMOTE_RELEASE_REFUSED.
    """
    seconds = _count(timeout, "timeout", LONGEST_RELEASE_WAIT, SHORTEST_RELEASE_WAIT)
    buffer = ctypes.create_string_buffer(TEXT_BUFFER_SIZE)
    _call("ReleaseShutter", seconds, buffer, TEXT_BUFFER_SIZE)
    return _text.decode(buffer.value)


def set_shutter(step: int) -> None:
    """Sets the shutter speed to a step of the camera's scale (0 = longest).

    Raises QuenbyError: REMOTE_FAILED when the host refuses the step, or
    REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA, REMOTE_BUSY.
    """
    _call("SetShutterAperture", _count(step, "shutter step", INT32_MAX), -1)


def set_aperture(step: int) -> None:
    """Sets the aperture to a step of the camera's scale (0 = widest).

    Raises QuenbyError as set_shutter does.
    """
    _call("SetShutterAperture", -1, _count(step, "aperture step", INT32_MAX))


def set_zoom(position: int) -> None:
    """Asks for a zoom position. Zoom is not supported: this raises Failed
    (REMOTE_FAILED, "zoom is not supported") when the camera is ready,
    otherwise QuenbyError REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA or
    REMOTE_BUSY."""
    _call("SetZoomPosition", _count(position, "zoom position", INT32_MAX))


def set_output_dir(path: TextArg) -> None:
    """Sets the directory the host saves pictures in (at most 260 bytes).

    Raises ValueError before any call for a path too long or holding a NUL;
    QuenbyError REMOTE_PATH_REFUSED when the host refuses it (for instance
    a directory that does not exist), REMOTE_NOT_RUNNING, REMOTE_BUSY.
    """
    raw = _text.encode(path, "output directory", OUTPUT_DIR_LIMIT)
    _call("SetOutputPath", raw)


def output_dir() -> str:
    """Returns the directory the host saves pictures in.

    Raises QuenbyError: REMOTE_NOT_RUNNING, REMOTE_FAILED.
    """
    buffer = ctypes.create_string_buffer(TEXT_BUFFER_SIZE)
    _call("GetOutputPath", buffer, TEXT_BUFFER_SIZE)
    return _text.decode(buffer.value)


def set_comment(text: Union[str, bytes]) -> None:
    """Sets the comment the host adds to pictures (at most 255 bytes).

    Raises ValueError before any call for text too long or holding a NUL;
    QuenbyError REMOTE_FAILED when the host refuses it, REMOTE_NOT_RUNNING,
    REMOTE_BUSY.
    """
    raw = _text.encode(text, "comment", COMMENT_LIMIT)
    _call("SetComment", raw)
