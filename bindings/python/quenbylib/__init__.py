"""Operate the camera of a running Quenby host, through QuenbyLib.

    import quenbylib
    quenbylib.ping()
    print(quenbylib.release(timeout=60))

Every call returns normally on REMOTE_OK and raises QuenbyError (with the
code and its name) otherwise; text goes in and comes out as str. The
library is looked for at QUENBYLIB_PATH, then beside this package, then
where the system's loader looks. Calls from threads of this process never
overlap; calls from other processes are the caller's to keep apart.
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
from ._results import QuenbyError, RemoteResult

__all__ = [
    "QuenbyError",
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
