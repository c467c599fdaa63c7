"""Shared fixtures of the Wine tests. The session itself (display, prefix,
wineserver) comes from tests/wine/run_under_wine.sh; without it every test
fails at once with a message saying how to run them."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import winelib  # noqa: E402


@pytest.fixture(scope="session", autouse=True)
def wine_session():
    """Checks the session and the UI-automation helper once."""
    winelib.require_session()
    winelib.require_files(winelib.UIA, winelib.MSGBOX)
    # A first Windows program also warms up the session's services.
    assert winelib.list_windows() is not None


@pytest.fixture(scope="session")
def stub():
    """The stub on its own (a missing one fails the test)."""
    winelib.require_files(winelib.STUB)
    return winelib.STUB


@pytest.fixture(scope="session")
def built():
    """The builder and the stub must exist: a missing one fails the test."""
    winelib.require_files(winelib.QSFX, winelib.STUB)


@pytest.fixture(autouse=True)
def no_windows_left_over():
    """Every test starts and ends with an empty screen; a test that leaves a
    window behind fails (its process is killed by the test's own `with`)."""
    assert winelib.wait_until(lambda: winelib.list_windows() == [], timeout=5), \
        "windows left by an earlier test: %r" % winelib.list_windows()
    yield
    # Windows close a moment after their process has ended.
    assert winelib.wait_until(lambda: winelib.list_windows() == [], timeout=5), \
        "windows left open: %r" % winelib.list_windows()
