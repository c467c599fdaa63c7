"""Installer mode under Wine: the stored command run after extraction, in a
temporary folder that is removed afterwards or in the chosen folder; the
program's exit status as the self-extractor's, arguments passed on after
"--", the Install button, and a program that cannot start."""

from pathlib import Path

import pytest

import dialog_support as d
from dialog_support import probe_tool  # noqa: F401 (fixtures)
import winelib as w

pytestmark = pytest.mark.usefixtures("built")

# Writes its command line, working folder, own path and whether the
# archive's other file lies beside it into MARKER, then ends with status 3.
MARKER_PROGRAM = r"""
#include <windows.h>
#include <stdio.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char folder[MAX_PATH], self[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, folder);
  GetModuleFileNameA(NULL, self, MAX_PATH);
  bool beside = GetFileAttributesA("data\\readme.txt") != INVALID_FILE_ATTRIBUTES;
  FILE* f = fopen("MARKER", "w");
  fprintf(f, "%s\n%s\n%s\n%s\n", GetCommandLineA(), folder, self, beside ? "beside" : "alone");
  fclose(f);
  return 3;
}
"""


@pytest.fixture(scope="module")
def marker_program(tmp_path_factory):
    """The program and the marker file it writes."""
    folder = tmp_path_factory.mktemp("marker")
    marker = folder / "marker.txt"
    source = MARKER_PROGRAM.replace("MARKER", w.to_windows_path(marker).replace("\\", "\\\\"))
    return d.compile_program(source, folder / "setup.exe", gui=True), marker


@pytest.fixture
def temp_folder(tmp_path):
    """TMP and TEMP of the Windows programs: an empty folder of the test's."""
    temp = tmp_path / "temp"
    temp.mkdir()
    with w.windows_environment(TMP=w.to_windows_path(temp), TEMP=w.to_windows_path(temp)):
        yield temp


def payload(tmp_path, program):
    folder = tmp_path / "payload"
    (folder / "data").mkdir(parents=True)
    (folder / "setup.exe").write_bytes(Path(program).read_bytes())
    (folder / "data" / "readme.txt").write_text("read me\n")
    return folder


def read_marker(marker):
    line, folder, self, beside = marker.read_text().splitlines()
    return {"line": line, "folder": folder, "self": self, "beside": beside}


def test_temporary_folder_run_passes_the_status_and_leaves_nothing(
        tmp_path, marker_program, temp_folder):
    program, marker = marker_program
    marker.unlink(missing_ok=True)
    exe = w.build_sfx(tmp_path / "inst.exe", payload(tmp_path, program), auto=True,
                      extra=["--run", "setup.exe /quiet", "--temp"])
    line = w.command_line(exe, ' -- /S "two words"')
    with w.start_with_command_line(exe, line) as prog:
        assert prog.wait(30) == 3
    seen = read_marker(marker)
    folder = seen["folder"].rstrip("\\")
    # A new folder directly under TMP, the program started by its full path
    # with the stored arguments and those after "--".
    assert folder.startswith(w.to_windows_path(temp_folder) + "\\qsx-")
    assert len(folder.rsplit("\\", 1)[1]) == len("qsx-") + 16
    assert seen["self"].lower() == (folder + "\\setup.exe").lower()
    assert seen["line"] == '"%s\\setup.exe" /quiet /S "two words"' % folder
    assert seen["beside"] == "beside"
    assert list(temp_folder.iterdir()) == []


@pytest.mark.parametrize("relative", [False, True])
def test_chosen_folder_run_keeps_the_files(tmp_path, marker_program, relative):
    # A relative folder lies in the self-extractor's; the program still gets
    # full paths.
    program, marker = marker_program
    marker.unlink(missing_ok=True)
    target = tmp_path / "installed"
    folder = "installed" if relative else w.to_windows_path(target)
    exe = w.build_sfx(tmp_path / "inst.exe", payload(tmp_path, program), auto=True,
                      folder=folder, extra=["--run", '"SETUP.EXE"'])
    assert w.run_to_exit(exe, timeout=30) == 3
    seen = read_marker(marker)
    assert seen["folder"].rstrip("\\").lower() == w.to_windows_path(target).lower()
    assert seen["line"].lower() == ('"%s\\setup.exe"' % w.to_windows_path(target)).lower()
    assert (target / "data" / "readme.txt").read_text() == "read me\n"
    assert (target / "setup.exe").exists()


def test_the_dialog_offers_install(tmp_path, marker_program, temp_folder):
    program, marker = marker_program
    marker.unlink(missing_ok=True)
    exe = w.build_sfx(tmp_path / "inst.exe", payload(tmp_path, program),
                      extra=["--run", "setup.exe", "--temp"])
    with d.dialog(exe) as (prog, title):
        shown = d.controls_by_id(title)
        assert shown[d.ID_UNZIP]["text"] == "&Install"
        assert shown[d.ID_INTRO]["text"] == (
            "To install the program in inst.exe press the Install button.")
        # The folder is made for the run: nothing to choose.
        assert not shown[d.ID_FOLDER]["enabled"]
        assert not shown[d.ID_OVERWRITE]["enabled"]
        assert not marker.exists()
        assert w.click(title, d.ID_UNZIP)
        assert prog.wait(30) == 3
    assert read_marker(marker)["beside"] == "beside"
    assert list(temp_folder.iterdir()) == []


def test_a_program_kept_from_before_is_never_started(tmp_path, marker_program):
    # The run keeps the existing files (flag 0x4): a setup.exe that was in the folder before
    # stays as it was and is not run, since the run did not write it.
    program, marker = marker_program
    marker.unlink(missing_ok=True)
    target = tmp_path / "installed"
    target.mkdir()
    planted = target / "setup.exe"
    planted.write_bytes(Path(program).read_bytes())
    exe = w.build_sfx(tmp_path / "keep.exe", payload(tmp_path, program), auto=True,
                      folder=w.to_windows_path(target),
                      extra=["--run", "setup.exe", "--skip-existing"])
    with w.start(exe) as prog:
        d.expect_box("Could not start setup.exe - the program was not run.", icon="hand")
        assert w.answer("OK")
        assert prog.wait(30) == w.EXIT_REFUSED
    assert not marker.exists()
    assert (target / "data" / "readme.txt").read_text() == "read me\n"


def test_closing_the_install_dialog_is_no_success(tmp_path, marker_program, temp_folder):
    # Nothing was installed: a package manager must not see status 0.
    program, marker = marker_program
    marker.unlink(missing_ok=True)
    exe = w.build_sfx(tmp_path / "inst.exe", payload(tmp_path, program),
                      extra=["--run", "setup.exe", "--temp"])
    with d.dialog(exe) as (prog, title):
        assert w.click(title, d.ID_CLOSE)
        assert prog.wait(30) == w.EXIT_DECLINED
    assert not marker.exists()
    assert list(temp_folder.iterdir()) == []


def test_names_outside_the_code_page_are_removed_with_the_temporary_folder(
        tmp_path, marker_program, temp_folder):
    # Written exactly through the wide functions; the removal, which goes through the ANSI
    # code page, reaches them by their short names.
    program, marker = marker_program
    source = payload(tmp_path, program)
    (source / "data" / "Отчёт 日本.txt").write_text("report\n")
    (source / "Данные").mkdir()
    (source / "Данные" / "x.txt").write_text("x\n")
    exe = w.build_sfx(tmp_path / "inst.exe", source, auto=True,
                      extra=["--run", "setup.exe", "--temp"])
    assert w.run_to_exit(exe, timeout=30) == 3
    assert list(temp_folder.iterdir()) == []


# Starts a copy of itself that opens held.txt in the working folder without
# sharing and keeps it open for the milliseconds given as the argument; ends
# with status 5 once the file is held, so the temporary folder cannot be
# removed at once.
HOLDING_PROGRAM = r"""
#include <windows.h>
#include <stdlib.h>
#include <string.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR tail, int) {
  if (strncmp(tail, "child ", 6) == 0) {
    HANDLE held = CreateFileA("held.txt", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    Sleep(atoi(tail + 6));
    CloseHandle(held);
    return 0;
  }
  char self[MAX_PATH], line[2 * MAX_PATH];
  GetModuleFileNameA(NULL, self, MAX_PATH);
  wsprintfA(line, "\"%s\" child %s", self, tail);
  STARTUPINFOA startup = {sizeof startup};
  PROCESS_INFORMATION process;
  if (!CreateProcessA(self, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 9;
  for (int i = 0; i < 200 && GetFileAttributesA("held.txt") == INVALID_FILE_ATTRIBUTES; i++)
    Sleep(50);
  return 5;
}
"""


@pytest.fixture(scope="module")
def holding_program(tmp_path_factory):
    folder = tmp_path_factory.mktemp("holder")
    return d.compile_program(HOLDING_PROGRAM, folder / "setup.exe", gui=True)


@pytest.mark.parametrize("held_ms, removed", [(1500, True), (13000, False)])
def test_files_held_open_after_the_program_ends(tmp_path, holding_program, temp_folder,
                                                held_ms, removed):
    # The removal is tried again for some seconds; a file still held after
    # that leaves the folder behind with a message, and the program's status
    # stands either way.
    exe = w.build_sfx(tmp_path / "held.exe", payload(tmp_path, holding_program), auto=True,
                      extra=["--run", "setup.exe %d" % held_ms, "--temp"])
    with w.start(exe) as prog:
        if not removed:
            box = w.message_box(30000)
            assert box, "no message box about the folder left behind"
            left = list(temp_folder.iterdir())
            assert len(left) == 1 and left[0].name.startswith("qsx-")
            assert w.box_summary(box) == (
                w.TITLE, "Could not remove the temporary folder %s: files in it are still in use."
                % (w.to_windows_path(temp_folder) + "\\" + left[0].name), "exclamation", ["OK"])
            assert (left[0] / "held.txt").exists()
            assert w.answer("OK")
        assert prog.wait(30) == 5
    assert (list(temp_folder.iterdir()) == []) == removed


def test_a_program_that_cannot_start_fails_with_a_message(tmp_path, temp_folder):
    folder = tmp_path / "payload"
    folder.mkdir()
    (folder / "setup.exe").write_text("This is no program.\n")
    exe = w.build_sfx(tmp_path / "broken.exe", folder, auto=True,
                      extra=["--run", "setup.exe", "--temp"])
    with w.start(exe) as prog:
        d.expect_box("Could not start setup.exe - the program was not run.", icon="hand")
        assert w.answer("OK")
        assert prog.wait(30) == w.EXIT_REFUSED
    assert list(temp_folder.iterdir()) == []


def test_the_builder_refuses_a_command_naming_no_file_of_the_archive(tmp_path, marker_program):
    program, _ = marker_program
    source = payload(tmp_path, program)
    for command in ("install.exe", "data", "data/", "..\\setup.exe", "C:\\setup.exe"):
        done = w.qsfx("build", source, "-o", tmp_path / "no.exe", "--run", command, check=False)
        assert done.returncode == 2, command
        assert not (tmp_path / "no.exe").exists()
    done = w.qsfx("build", source, "-o", tmp_path / "no.exe", "--run", "install.exe",
                  check=False)
    assert "'install.exe', which is not a file in the archive" in done.stderr
