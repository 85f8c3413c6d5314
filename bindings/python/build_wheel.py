#!/usr/bin/env python3
"""Writes a wheel of the quenbylib package with the standard library only.

    build_wheel.py --package DIR --version 1.0.0 --tag py3-none-any --out DIR
                   [--readme README.md] [--add FILE]...

A wheel is a zip: the package's files, and a .dist-info folder with
METADATA, WHEEL and RECORD (every file's sha256, urlsafe base64 without
padding, and its size). pip installs it with no index and no build
backend. Files given with --add (the Windows DLL) go into the package
folder, and make the wheel a platform wheel (Root-Is-Purelib: false).
The zip's entries are sorted and dated alike, so the same input makes the
same wheel.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import re
import sys
import zipfile
from pathlib import Path
from typing import List, Tuple

NAME = "quenbylib"
SUMMARY = "Operate the camera of a running Quenby host from Python, through QuenbyLib"
REQUIRES_PYTHON = ">=3.8"
# 1980-01-01, the earliest date a zip entry holds.
ENTRY_DATE = (1980, 1, 1, 0, 0, 0)
# A wheel's tag: python-abi-platform, each part letters, digits and _ or . only.
TAG = re.compile(r"^[a-z0-9_.]+-[a-z0-9_.]+-[a-z0-9_.]+$")


def record_hash(data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode("ascii")


def metadata(version: str, readme: str) -> str:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {version}",
        f"Summary: {SUMMARY}",
        "License: MIT",
        f"Requires-Python: {REQUIRES_PYTHON}",
        "Classifier: Programming Language :: Python :: 3",
        "Classifier: License :: OSI Approved :: MIT License",
        "Classifier: Operating System :: Microsoft :: Windows",
        "Classifier: Operating System :: POSIX :: Linux",
        "Classifier: Typing :: Typed",
    ]
    if readme:
        lines.append("Description-Content-Type: text/markdown")
        return "\n".join(lines) + "\n\n" + readme
    return "\n".join(lines) + "\n"


def wheel_file(tag: str, purelib: bool) -> str:
    return (
        "Wheel-Version: 1.0\n"
        "Generator: quenbylib build_wheel.py\n"
        f"Root-Is-Purelib: {'true' if purelib else 'false'}\n"
        f"Tag: {tag}\n"
    )


def package_files(package: Path, extra: List[Path]) -> List[Tuple[str, bytes]]:
    """The package's files (no bytecode, no tests) and the extra files, as
    (name in the wheel, contents)."""
    files = []
    for path in sorted(package.rglob("*")):
        if path.is_dir() or "__pycache__" in path.parts or path.suffix in (".pyc", ".pyo"):
            continue
        files.append((f"{NAME}/{path.relative_to(package).as_posix()}", path.read_bytes()))
    for path in extra:
        files.append((f"{NAME}/{path.name}", path.read_bytes()))
    names = [name for name, _ in files]
    duplicates = sorted({name for name in names if names.count(name) > 1})
    if duplicates:
        raise SystemExit(f"build_wheel.py: given twice: {', '.join(duplicates)}")
    return sorted(files)


def build(package: Path, version: str, tag: str, out: Path, readme: str, extra: List[Path]) -> Path:
    if not TAG.match(tag):
        raise SystemExit(f"build_wheel.py: '{tag}' is not a wheel tag (python-abi-platform)")
    if not re.match(r"^[0-9]+(\.[0-9]+)*$", version):
        raise SystemExit(f"build_wheel.py: '{version}' is not a release version such as 1.0.0")
    if not (package / "__init__.py").is_file():
        raise SystemExit(f"build_wheel.py: {package} holds no __init__.py")
    info = f"{NAME}-{version}.dist-info"
    files = package_files(package, extra)
    files.append((f"{info}/METADATA", metadata(version, readme).encode("utf-8")))
    files.append((f"{info}/WHEEL", wheel_file(tag, purelib=not extra).encode("utf-8")))
    files.append((f"{info}/top_level.txt", f"{NAME}\n".encode("utf-8")))
    record = "".join(f"{name},{record_hash(data)},{len(data)}\n" for name, data in files)
    record += f"{info}/RECORD,,\n"
    files.append((f"{info}/RECORD", record.encode("utf-8")))

    out.mkdir(parents=True, exist_ok=True)
    wheel = out / f"{NAME}-{version}-{tag}.whl"
    partial = wheel.with_suffix(".whl.part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files:
            entry = zipfile.ZipInfo(name, ENTRY_DATE)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            archive.writestr(entry, data)
    partial.replace(wheel)
    return wheel


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description="Writes a wheel of the quenbylib package.")
    parser.add_argument("--package", type=Path, required=True, help="the quenbylib folder")
    parser.add_argument("--version", required=True)
    parser.add_argument("--tag", required=True, help="py3-none-any, py3-none-win32, py3-none-win_amd64")
    parser.add_argument("--out", type=Path, required=True, help="the folder the wheel goes in")
    parser.add_argument("--readme", type=Path, help="the long description (Markdown)")
    parser.add_argument("--add", type=Path, action="append", default=[], help="a file to put into the package")
    args = parser.parse_args(argv)
    readme = args.readme.read_text(encoding="utf-8") if args.readme else ""
    print(build(args.package, args.version, args.tag, args.out, readme, args.add))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
