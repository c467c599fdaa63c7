"""The source folders depend one way: every #include of a project header
points to the same folder or a lower one. The order, lowest first, is the
one the README states; the builder, the fuzzers and the benchmarks are
native tools above the engine, and the stub's entry routine is the one
place that ties start-up to the dialog. Inside the builder its folders
depend one way too, in their own order."""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# Lowest first. A folder may include its own headers and those of any
# folder before it.
LAYERS = ["platform", "decode", "core", "archive", "stub", "launch", "ui"]
NATIVE_TOOLS = {"builder", "fuzz", "bench"}
# The builder's folders, lowest first: the native overlays, ZIP and PE
# formats with file I/O, inspecting, making, the command line.
BUILDER_LAYERS = ["native", "zip", "inspect", "make", "cli"]
# The program's entry: start-up, then the dialog.
ENTRY = "stub/winmain_win32.cpp"

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)
BUILDER_INCLUDE = re.compile(r'^\s*#\s*include\s+"builder/([^/"]+)/', re.M)


def includes(path):
    return INCLUDE.findall(path.read_text(errors="replace"))


def builder_violations():
    # A builder file may include its own folder's headers and those of the
    # folders before it; a folder outside the order is never allowed.
    found = []
    for path in sorted((ROOT / "builder").rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        relative = path.relative_to(ROOT).as_posix()
        parts = path.relative_to(ROOT / "builder").parts
        folder = parts[0] if len(parts) > 1 else ""
        if folder not in BUILDER_LAYERS:
            found.append("%s is in no builder folder of the order" % relative)
            continue
        allowed = BUILDER_LAYERS[:BUILDER_LAYERS.index(folder) + 1]
        for target in BUILDER_INCLUDE.findall(path.read_text(errors="replace")):
            if target not in allowed:
                found.append("%s includes builder/%s/" % (relative, target))
    return found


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
    return found + builder_violations()


def test_every_include_points_to_the_same_or_a_lower_layer():
    assert violations() == []


def test_the_check_sees_an_upward_include(tmp_path, monkeypatch):
    # The check itself: a decoder file that reached up into the walk fails
    # it, and so does a ZIP file of the builder that reached up into making
    # or a file outside the builder's order; includes down or across the
    # engine's layers from the builder pass.
    fake = tmp_path / "root"
    for folder in LAYERS + sorted(NATIVE_TOOLS):
        (fake / folder).mkdir(parents=True)
    for folder in BUILDER_LAYERS + ["misc"]:
        (fake / "builder" / folder).mkdir(parents=True)
    (fake / "decode" / "bad.cpp").write_text('#include "archive/current_entry.h"\n')
    (fake / "archive" / "fine.cpp").write_text('#include "decode/decoder.h"\n')
    (fake / "builder" / "zip" / "bad.h").write_text(
        '#include "builder/native/shown_text.h"\n#include "builder/make/sfx_builder.h"\n')
    (fake / "builder" / "make" / "fine.cpp").write_text(
        '#include "builder/make/span.h"\n#include "builder/inspect/sfx_inspect.h"\n'
        '#include "builder/zip/file_io.h"\n#include "archive/current_entry.h"\n')
    (fake / "builder" / "misc" / "stray.cpp").write_text('#include "builder/zip/file_io.h"\n')
    monkeypatch.setattr(__import__(__name__), "ROOT", fake)
    assert violations() == [
        "decode/bad.cpp includes archive/",
        "builder/misc/stray.cpp is in no builder folder of the order",
        "builder/zip/bad.h includes builder/make/",
    ]
