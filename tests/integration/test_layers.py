"""The source folders depend one way: every #include of a project header
points to the same folder or a lower one. The order, lowest first, is the
one the README states; the builder, the fuzzers and the benchmarks are
native tools above the engine, and the stub's entry routine is the one
place that ties start-up to the dialog."""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# Lowest first. A folder may include its own headers and those of any
# folder before it.
LAYERS = ["platform", "decode", "core", "archive", "stub", "launch", "ui"]
NATIVE_TOOLS = {"builder", "fuzz", "bench"}
# The program's entry: start-up, then the dialog.
ENTRY = "stub/winmain_win32.cpp"

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)


def includes(path):
    return INCLUDE.findall(path.read_text(errors="replace"))


def violations():
    found = []
    for folder in LAYERS + sorted(NATIVE_TOOLS):
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            relative = path.relative_to(ROOT).as_posix()
            for target in includes(path):
                if target == folder:
                    continue
                if folder in NATIVE_TOOLS:
                    allowed = target in LAYERS[:LAYERS.index("stub") + 1] or target == folder
                elif relative == ENTRY:
                    allowed = target in LAYERS
                else:
                    allowed = target in LAYERS[:LAYERS.index(folder)]
                if not allowed:
                    found.append("%s includes %s/" % (relative, target))
    return found


def test_every_include_points_to_the_same_or_a_lower_layer():
    assert violations() == []


def test_the_check_sees_an_upward_include(tmp_path, monkeypatch):
    # The check itself: a decoder file that reached up into the walk fails it.
    fake = tmp_path / "root"
    for folder in LAYERS + sorted(NATIVE_TOOLS):
        (fake / folder).mkdir(parents=True)
    (fake / "decode" / "bad.cpp").write_text('#include "archive/current_entry.h"\n')
    (fake / "archive" / "fine.cpp").write_text('#include "decode/decoder.h"\n')
    monkeypatch.setattr(__import__(__name__), "ROOT", fake)
    assert violations() == ["decode/bad.cpp includes archive/"]
