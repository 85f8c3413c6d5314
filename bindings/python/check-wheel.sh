#!/usr/bin/env bash
# Installs the wheel into a plain venv (no system site-packages) offline,
# with pip alone (no index, no build backend), and uses it the way a user
# would: the library is found by its soname on the loader's path (as an
# installed libQuenbyLib.so.1 is), with QUENBYLIB_PATH unset; then a picture
# is taken through quenby-host. Before the library is there, the first call
# must raise LibraryNotFound. pip must list it and remove it again.
# Usage: check-wheel.sh PYTHON WHEEL LIBRARY HOST
set -euo pipefail
python=$1
wheel=$2
library=$3
host=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quenby-wheel-XXXXXX")
source "$here/../../scripts/with-host.sh"
trap 'stop_host >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# The wheel as a zip: every file RECORD lists has its hash and size.
"$python" - "$wheel" <<'PY'
import base64, csv, hashlib, io, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as wheel:
    names = set(wheel.namelist())
    record = next(n for n in names if n.endswith(".dist-info/RECORD"))
    rows = list(csv.reader(io.TextIOWrapper(wheel.open(record), "utf-8")))
    listed = {row[0] for row in rows}
    assert listed == names, f"RECORD lists {sorted(listed ^ names)} wrongly"
    for name, digest, size in rows:
        if name == record:
            assert (digest, size) == ("", ""), name
            continue
        data = wheel.read(name)
        expected = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert (digest, int(size)) == (expected, len(data)), f"{name}: RECORD says {digest} {size}"
    print(f"{sys.argv[1].rsplit('/', 1)[-1]}: {len(rows)} files, RECORD matches")
PY

"$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-cache-dir --disable-pip-version-check --quiet "$wheel"
"$work/venv/bin/python" -m pip list --disable-pip-version-check 2>/dev/null | grep -E '^quenbylib ' \
  || { echo "FAILED: pip does not list quenbylib"; exit 1; }

# Without the library (the Linux wheel carries none), the first call says
# where it comes from; unless this machine has one installed.
env -u QUENBYLIB_PATH -u PYTHONPATH -u LD_LIBRARY_PATH "$work/venv/bin/python" -c '
import ctypes, ctypes.util
try:
    ctypes.CDLL("libQuenbyLib.so.1")
except OSError:
    installed = ctypes.util.find_library("QuenbyLib")
else:
    installed = "libQuenbyLib.so.1"
import quenbylib
if installed:
    print(f"not checked without the library: this machine has {installed}")
    raise SystemExit(0)
try:
    quenbylib.ping()
except quenbylib.LibraryNotFound as error:
    assert isinstance(error, quenbylib.QuenbyError) and isinstance(error, OSError), type(error).__mro__
    assert "apt install ./quenbylib_" in str(error), str(error)
    print(f"no library: {type(error).__name__} from {error.function}")
else:
    raise SystemExit("ping() succeeded with no library")'

# The library only under its soname, where the loader looks.
mkdir "$work/lib" "$work/pictures"
cp "$library" "$work/lib/libQuenbyLib.so.1"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
start_host "$host" -o "$work/pictures" -d 50
cd "$work"
env -u QUENBYLIB_PATH -u PYTHONPATH LD_LIBRARY_PATH="$work/lib" "$work/venv/bin/python" - "$work" <<'PY'
import sys
from pathlib import Path
import quenbylib

work = Path(sys.argv[1])
package = Path(quenbylib.__file__).parent
assert work / "venv" in package.parents, f"imported {package}, not the venv's copy"
assert (package / "py.typed").is_file(), "py.typed is not installed"
assert quenbylib.__version__[0].isdigit(), quenbylib.__version__
library = quenbylib.load_library()
assert library._name == "libQuenbyLib.so.1", f"loaded {library._name}, not the library by its soname"
quenbylib.ping()
picture = Path(quenbylib.release(timeout=10))
assert picture.parent == work / "pictures" and picture.stat().st_size > 0, picture
print(f"quenbylib {quenbylib.__version__} from {package}; {library._name}; took {picture.name}")
PY
stop_host >/dev/null
env -u QUENBYLIB_PATH LD_LIBRARY_PATH="$work/lib" "$work/venv/bin/python" -c '
import quenbylib
try:
    quenbylib.ping()
except quenbylib.NotRunning as error:
    print(f"no host: {error}")
else:
    raise SystemExit("ping() succeeded with no host running")'

"$work/venv/bin/python" -m pip uninstall --yes --quiet --disable-pip-version-check quenbylib
left=$(find "$work/venv" -path '*quenbylib*' | head -5)
[ -z "$left" ] || { echo "FAILED: left after pip uninstall: $left"; exit 1; }
echo "installed into a plain venv offline, used, uninstalled"
