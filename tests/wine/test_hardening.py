"""The stub under Wine against a DLL planted beside it: a shcore.dll whose
start-up code leaves a marker file. Wine looks for the DLLs that Shell32
brings in in the program's own folder first, so a program that loads Shell32
without restricting the DLL search runs the planted code; the stub must not,
neither for "-info" nor when Browse loads Shell32."""

import shutil
import subprocess

import pytest

import dialog_support as d
import winelib as w
from dialog_support import probe_tool  # noqa: F401  (the dialog session)

PLANTED_NAME = "shcore.dll"

# DllMain writes "<its own path>.loaded" when a process loads it.
MARKER_DLL_SOURCE = r"""
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    char path[MAX_PATH + 8];
    DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    lstrcpyA(path + n, ".loaded");
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  return TRUE;
}
"""

# What the stub once did at start-up: Shell32 by its full path from the
# system folder, with the DLL search left as it is.
UNPROTECTED_SOURCE = r"""
#include <windows.h>
int main() {
  char path[MAX_PATH + 16];
  GetSystemDirectoryA(path, MAX_PATH);
  lstrcatA(path, "\\shell32.dll");
  return LoadLibraryA(path) ? 0 : 1;
}
"""


@pytest.fixture(scope="module")
def marker_dll(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dll")
    src = folder / "marker.c"
    src.write_text(MARKER_DLL_SOURCE)
    out = folder / "marker.dll"
    subprocess.run(["i686-w64-mingw32-gcc", "-shared", "-nostdlib", "-e", "_DllMain@12",
                    "-o", str(out), str(src), "-lkernel32"],
                   check=True, capture_output=True, timeout=120)
    return out


def plant(marker_dll, folder):
    """Puts the marker DLL into FOLDER; returns the marker file it would write."""
    planted = folder / PLANTED_NAME
    shutil.copy(marker_dll, planted)
    return folder / (PLANTED_NAME + ".loaded")


def test_the_planted_dll_runs_in_a_program_that_does_not_restrict_the_search(
        marker_dll, tmp_path):
    # Proves the plant: without the stub's precautions Wine loads it.
    program = d.compile_program(UNPROTECTED_SOURCE, tmp_path / "unprotected.exe")
    marker = plant(marker_dll, tmp_path)
    assert w.run_to_exit(program) == 0
    assert marker.exists()


def test_info_does_not_run_a_planted_dll(marker_dll, tmp_path):
    exe = d.build_sample(tmp_path, info="About this file")
    marker = plant(marker_dll, tmp_path)
    with w.start(exe, "-info") as prog:
        d.expect_box("About this file")
        w.answer("OK")
        assert prog.wait() == w.EXIT_NORMAL
    assert not marker.exists()


def test_browse_loads_shell32_without_a_planted_dll(marker_dll, tmp_path):
    exe = d.build_sample(tmp_path)
    marker = plant(marker_dll, tmp_path)
    with d.dialog(exe) as (prog, title):
        assert not marker.exists()
        w.click(title, d.ID_BROWSE)
        # The folder browser still comes up: Shell32 and what it needs came
        # from the system folder.
        browser = w.wait_until(lambda: [x for x in w.list_windows() if x["title"] != title],
                               timeout=10)
        assert browser, "no folder browser appeared"
        assert w.close_window("hwnd:" + browser[0]["hwnd"])
        assert w.wait_gone("hwnd:" + browser[0]["hwnd"])
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == w.EXIT_NORMAL
    assert not marker.exists()
