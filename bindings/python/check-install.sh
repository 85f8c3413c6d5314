#!/usr/bin/env bash
# Installs the package offline (no index, the system's setuptools) from a
# copy of its sources, with the library bundled beside it, and uses the
# installed copy: it must import, carry py.typed, find the library it was
# installed with, and make a real call.
# Usage: check-install.sh PYTHON LIBRARY PACKAGE (the build's copy of quenbylib/)
set -euo pipefail
python=$1
library=$2
package_dir=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy, so that the build leaves nothing in the source tree.
mkdir "$work/src"
cp -r "$here/pyproject.toml" "$here/README.md" "$package_dir" "$work/src/"
rm -rf "$work/src/quenbylib/__pycache__"
cp "$library" "$work/src/quenbylib/libQuenbyLib.so"
"$python" -m pip install --quiet --no-build-isolation --no-index --disable-pip-version-check --root-user-action=ignore \
  --target "$work/site" "$work/src"

mkdir -m 700 "$work/runtime"
cd "$work"
env -u QUENBYLIB_PATH PYTHONPATH="$work/site" XDG_RUNTIME_DIR="$work/runtime" "$python" - "$work/site" <<'PY'
import os, sys
from pathlib import Path
import quenbylib

site = Path(sys.argv[1])
package = Path(quenbylib.__file__).parent
assert package.parent == site, f"imported {package}, not the installed copy"
assert (package / "py.typed").is_file(), "py.typed is not installed"
library = quenbylib.load_library()
assert Path(library._name).parent == package, f"loaded {library._name}, not the bundled library"
try:
    quenbylib.ping()
    raise AssertionError("ping() succeeded with no host running")
except quenbylib.QuenbyError as error:
    assert error.result is quenbylib.RemoteResult.REMOTE_NOT_RUNNING, error
    print(f"installed {package}; bundled library found; ping() without a host raised {error.name}")
PY
