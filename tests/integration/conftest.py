"""Shared by the integration tests: the minimal PE32 stand-in for the stub
(tests/fixtures/fixture_stub.c), built once per test session."""
import shutil
import subprocess
from pathlib import Path

import pytest

FIXTURE_SOURCE = Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "fixture_stub.c"


@pytest.fixture(scope="session")
def fixture_stub(tmp_path_factory):
    if not shutil.which("i686-w64-mingw32-gcc"):
        pytest.skip("i686-w64-mingw32-gcc missing")
    out = tmp_path_factory.mktemp("stub") / "fixture-stub.exe"
    subprocess.run(["i686-w64-mingw32-gcc", "-Os", "-s", "-nostdlib", "-mwindows", "-e", "_Start@0",
                    "-o", str(out), str(FIXTURE_SOURCE), "-lkernel32"],
                   check=True, capture_output=True)
    return out
