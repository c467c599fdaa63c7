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
    """Every test starts with an empty screen, and a test that leaves a
    window open fails (after its process has been ended, so that the next
    test starts clean)."""
    if not _screen_clears():
        winelib.end_window_processes(winelib.list_windows())
    yield
    left = [] if _screen_clears() else winelib.list_windows()
    if left:
        winelib.end_window_processes(left)
        pytest.fail("windows left open: %r" % left)


def _screen_clears():
    # Windows close a moment after their process has ended.
    return winelib.wait_until(lambda: winelib.list_windows() == [], timeout=5)
