#!/usr/bin/env bash
# The SDK-style project file, where no dotnet CLI is at hand: it must be
# well-formed XML for netstandard2.0, every file it names must exist, and
# the sources it compiles must build with mcs at the project's language
# version, as one library, warnings as errors.
# Usage: check-project.sh PYTHON MCS
set -euo pipefail
python=$1
mcs=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quenby-csproj-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$here"
read -r lang sources < <("$python" - Quenby.csproj <<'PY'
import sys
import xml.etree.ElementTree as ET
from pathlib import Path
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "Project" and root.get("Sdk") == "Microsoft.NET.Sdk", root.attrib
props = {e.tag: (e.text or "").strip() for g in root.iter("PropertyGroup") for e in g}
assert props.get("TargetFramework") == "netstandard2.0", props.get("TargetFramework")
assert props.get("EnableDefaultCompileItems") == "false"
named = [e.get("Include") for e in root.iter() if e.tag in ("Compile", "None")]
missing = [n for n in named if not Path(n).is_file()]
assert not missing, f"names files that do not exist: {missing}"
compile = [e.get("Include") for e in root.iter("Compile")]
assert compile, "compiles nothing"
print(props.get("LangVersion", "7.2"), " ".join(compile))
PY
)
# shellcheck disable=SC2086
"$mcs" -target:library -warnaserror -langversion:"$lang" -out:"$work/Quenby.dll" $sources
echo "Quenby.csproj: well-formed, netstandard2.0; mcs -langversion:$lang built $sources"
