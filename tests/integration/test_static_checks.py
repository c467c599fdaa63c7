"""Static checks kept clean: clang-format (the committed .clang-format) on
every C and C++ source, and clang-tidy (.clang-tidy: bugprone and the clang
static analyzer) on everything the native build compiles."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SOURCE_FOLDERS = ["platform", "decode", "core", "archive", "stub", "ui", "launch", "builder",
                  "tests", "fuzz", "bench", "tools"]
BUILD = Path(os.environ.get("QSFX_NATIVE_BUILD", ROOT / "build" / "native"))


def sources(suffixes=(".cpp", ".h", ".c")):
    found = []
    for folder in SOURCE_FOLDERS:
        found += [p for p in sorted((ROOT / folder).rglob("*")) if p.suffix in suffixes]
    return found


def tool(name):
    path = shutil.which(name)
    assert path, "%s is not installed (scripts/install-deps.sh installs it)" % name
    return path


def test_sources_are_formatted():
    r = subprocess.run([tool("clang-format"), "--dry-run", "--Werror"] +
                       [str(p) for p in sources()], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr[-4000:]


def test_clang_tidy_finds_nothing():
    database = BUILD / "compile_commands.json"
    assert database.exists(), "configure %s first (make native)" % BUILD
    # Everything the native build compiles from the engine and the builder;
    # the stub's Win32 files need the MinGW headers and are left to -Werror.
    files = [str(p) for p in sources((".cpp",))
             if p.parts[len(ROOT.parts)] in ("platform", "decode", "core", "archive", "stub",
                                              "builder")
             and not p.name.endswith("_win32.cpp")]
    half = len(files) // 2
    runs = [subprocess.Popen([tool("clang-tidy"), "-p", str(BUILD), "--quiet"] + part,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            for part in (files[:half], files[half:])]
    outputs = [run.communicate()[0] for run in runs]
    findings = [line for out in outputs for line in out.splitlines()
                if "warning:" in line or "error:" in line]
    assert findings == [] and all(run.returncode == 0 for run in runs), "\n".join(outputs)[-6000:]
