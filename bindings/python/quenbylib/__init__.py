"""Operate the camera of a running Quenby host, through QuenbyLib.

    import quenbylib
    quenbylib.ping()
    print(quenbylib.release(timeout=60))

Every call returns normally on REMOTE_OK and raises a QuenbyError otherwise,
one class per code (``except quenbylib.Busy:``) that says in words what
happened; text goes in and comes out as str. The library is looked for at
QUENBYLIB_PATH, then beside this package (the Windows wheels carry it), then
where the system's loader looks (libQuenbyLib.so.1, QuenbyLib.dll); the
first call that finds none raises LibraryNotFound, which says where the
library comes from.

No two calls of the session ever overlap: the library lets one run at a
time, whichever thread or process it comes from, and answers Busy to a call
that waited 2 s (QUENBYLIB_LOCK_WAIT_MS) for its turn. Threads of this
process also take turns through one lock of this package, so they wait for
each other, however long a release takes, and are never told busy because
of each other.
"""

from ._camera import (
    output_dir,
    ping,
    release,
    set_aperture,
    set_comment,
    set_output_dir,
    set_shutter,
    set_zoom,
)
from ._loader import load_library
from ._results import (
    Busy,
    CommentTooLong,
    Failed,
    LibraryNotFound,
    NoCamera,
    NotRunning,
    PathRefused,
    QuenbyError,
    ReleaseRefused,
    RemoteResult,
)

try:
    from ._version import __version__
except ImportError:  # the sources themselves: the build writes _version.py from the project's version
    __version__ = "0+unknown"

__all__ = [
    "Busy",
    "CommentTooLong",
    "Failed",
    "LibraryNotFound",
    "NoCamera",
    "NotRunning",
    "PathRefused",
    "QuenbyError",
    "ReleaseRefused",
    "RemoteResult",
    "load_library",
    "output_dir",
    "ping",
    "release",
    "set_aperture",
    "set_comment",
    "set_output_dir",
    "set_shutter",
    "set_zoom",
]

# help(quenbylib) and tracebacks name the public objects where users find them.
for _public in __all__:
    globals()[_public].__module__ = __name__
del _public
