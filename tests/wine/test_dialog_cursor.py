"""The cursor during a run, under Wine: mouse moves over the main dialog
while a long extraction runs keep the wait cursor, and once the run is over
the arrow is back."""

import shutil

import pytest

import dialog_support as d
import winelib as w

pytestmark = pytest.mark.usefixtures("built")

# The cursor probe: moves the real pointer in small steps over a spot of the
# dialog's own background (no control under it), posts a mouse move to the
# dialog as well, waits a moment and prints the handle of the cursor the
# screen shows. Wine loads the system cursors once per process, so the
# dialog's arrow and wait cursors have handles of their own, unlike the
# probe's LoadCursor(NULL, ...): the tests compare the handles the probe
# reads at different times.
#   cursor TITLE
CURSOR_PROBE_SOURCE = r"""
#include <windows.h>
#include <stdio.h>

static bool Background(HWND dialog, POINT* at) {
  RECT client;
  GetClientRect(dialog, &client);
  for (int y = 4; y < client.bottom; y += 4)
    for (int x = 4; x < client.right; x += 4) {
      POINT p = {x, y};
      if (ChildWindowFromPointEx(dialog, p, CWP_SKIPINVISIBLE) != dialog) continue;
      ClientToScreen(dialog, &p);
      if (WindowFromPoint(p) != dialog) continue;
      *at = p;
      return true;
    }
  return false;
}

int main(int argc, char** argv) {
  if (argc != 3 || lstrcmpA(argv[1], "cursor")) return 2;
  HWND dialog = NULL;
  for (int i = 0; i < 200 && !dialog; i++) {
    dialog = FindWindowA("#32770", argv[2]);
    if (!dialog) Sleep(25);
  }
  if (!dialog) { fprintf(stderr, "no dialog\n"); return 1; }
  POINT at;
  if (!Background(dialog, &at)) { fprintf(stderr, "no background\n"); return 1; }
  // Away from the spot first, so that every call moves the pointer.
  SetCursorPos(at.x + 20, at.y + 20);
  Sleep(50);
  for (int step = 4; step >= 0; step--) {
    SetCursorPos(at.x + step, at.y + step);
    Sleep(20);
  }
  POINT inside = at;
  ScreenToClient(dialog, &inside);
  PostMessageA(dialog, WM_MOUSEMOVE, 0, MAKELPARAM(inside.x, inside.y));
  Sleep(300);
  CURSORINFO info = {0};
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info)) { fprintf(stderr, "GetCursorInfo failed\n"); return 1; }
  if (GetForegroundWindow() != dialog) { fprintf(stderr, "dialog not in front\n"); return 1; }
  printf("%p %s\n", info.hCursor, (info.flags & CURSOR_SHOWING) ? "showing" : "hidden");
  return 0;
}
"""


@pytest.fixture(scope="module")
def cursor_probe(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tools")
    d.use_readable_fonts()
    tool = d.compile_program(CURSOR_PROBE_SOURCE, folder / "cursor.exe")
    with d.desktop_kept_alive(folder):
        yield tool


def cursor_over(tool, title):
    """The handle of the cursor shown after the pointer moved over the
    dialog's background."""
    handle, showing = d.probe(tool, "cursor", title)
    assert showing == "showing"
    assert int(handle, 16) != 0
    return handle


def test_mouse_moves_keep_the_wait_cursor_during_a_run(tmp_path, cursor_probe):
    # Long enough for three reads while it runs (2 GiB written at disk speed).
    exe, _ = d.build_large(tmp_path)
    with d.dialog(exe) as (prog, title):
        # Idle, the pointer over the dialog shows the arrow; twice the same.
        arrow = cursor_over(cursor_probe, title)
        assert cursor_over(cursor_probe, title) == arrow
        d.set_folder(title, tmp_path / "out")
        w.click(title, d.ID_UNZIP)

        def running():
            info = w.controls(title, 2000)
            return info and w.control(info, d.ID_METER)["visible"]
        assert w.wait_until(running, timeout=20), "the run did not start"
        # Each move sends the dialog WM_SETCURSOR, which would put the
        # arrow back; the run keeps its one wait cursor instead.
        busy = [cursor_over(cursor_probe, title) for _ in range(3)]
        assert running(), "the run ended before the cursor was read"
        assert busy[0] != arrow
        assert busy == [busy[0]] * 3
        # The rest of the run: seconds, more on a busy machine.
        assert w.wait_until(lambda: w.message_box(1000), timeout=300), "the run did not end"
        d.expect_box(d.unzipped_text(2))
        w.answer("OK")
        assert cursor_over(cursor_probe, title) == arrow
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0
    shutil.rmtree(tmp_path / "out")  # 2 GiB that no later look needs
