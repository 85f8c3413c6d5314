"""Paths through the library whole: at the length limit, beyond ASCII, and
names whose bytes do not decode."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any

import pytest

import quenbylib

OUTPUT_DIR_LIMIT = quenbylib._camera.OUTPUT_DIR_LIMIT


def directory_of_length(base: Path, length: int) -> Path:
    """Makes a directory whose absolute path is exactly length bytes."""
    path = os.fsencode(base)
    while len(path) < length:
        remaining = length - len(path)
        # Each level adds "/" and a name; never leave less than "/d" to add.
        part = remaining - 1 if remaining <= 201 else min(200, remaining - 3)
        path += b"/" + b"d" * part
    assert len(path) == length
    os.makedirs(path)
    return Path(os.fsdecode(path))


def test_an_output_dir_at_the_limit_round_trips_whole(host: Any, tmp_path: Path) -> None:
    directory = directory_of_length(tmp_path, OUTPUT_DIR_LIMIT)
    quenbylib.set_output_dir(directory)
    assert quenbylib.output_dir() == str(directory)
    # Longer than any 260-byte buffer would hold: it must come back whole.
    picture = quenbylib.release()
    assert len(os.fsencode(picture)) > OUTPUT_DIR_LIMIT
    assert Path(picture).parent == directory and Path(picture).is_file()


def test_one_byte_over_the_limit_is_refused(host: Any, tmp_path: Path) -> None:
    directory = directory_of_length(tmp_path, OUTPUT_DIR_LIMIT + 1)
    with pytest.raises(ValueError, match="261 bytes"):
        quenbylib.set_output_dir(directory)
    assert quenbylib.output_dir() == str(host.output_dir)


NAMES = [
    pytest.param("Caf\u00e9 \u2615 \u5199\u771f", id="non-ascii"),
    pytest.param(os.fsdecode(b"raw-\xff\xfe-bytes"), id="undecodable"),
]


@pytest.mark.parametrize("name", NAMES)
def test_names_beyond_ascii_round_trip(host: Any, tmp_path: Path, name: str) -> None:
    directory = tmp_path / name
    directory.mkdir()
    quenbylib.set_output_dir(directory)
    assert quenbylib.output_dir() == str(directory)
    picture = quenbylib.release()
    assert os.path.isfile(os.fsencode(picture))
    assert Path(picture).parent == directory


def test_bytes_go_through_as_they_are(host: Any, tmp_path: Path) -> None:
    directory = os.fsencode(tmp_path) + b"/\xe9t\xe9"
    os.mkdir(directory)
    quenbylib.set_output_dir(directory)
    assert os.fsencode(quenbylib.output_dir()) == directory
