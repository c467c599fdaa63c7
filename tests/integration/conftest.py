"""Shared by the integration tests: the check that our own programs are built
(a missing one fails, never skips) and the minimal PE32 stand-in for the
stub (tests/fixtures/fixture_stub.c), built once per test session."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

FIXTURE_SOURCE = Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "fixture_stub.c"


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "built(*paths): programs of this project the tests run; a missing one "
        "fails every test so marked")


def pytest_runtest_setup(item):
    for mark in item.iter_markers("built"):
        missing = [str(p) for p in mark.args if not os.path.isfile(p)]
        if missing:
            pytest.fail("not built: %s (run `make build`; QSFX_BIN_DIR=%s)" % (
                ", ".join(missing), os.environ.get("QSFX_BIN_DIR", "unset")), pytrace=False)


@pytest.fixture(scope="session")
def fixture_stub(tmp_path_factory):
    gcc = shutil.which("i686-w64-mingw32-gcc")
    assert gcc, "i686-w64-mingw32-gcc missing (scripts/install-deps.sh installs it)"
    out = tmp_path_factory.mktemp("stub") / "fixture-stub.exe"
    subprocess.run([gcc, "-Os", "-s", "-nostdlib", "-mwindows", "-e", "_Start@0",
                    "-o", str(out), str(FIXTURE_SOURCE), "-lkernel32"],
                   check=True, capture_output=True)
    return out
