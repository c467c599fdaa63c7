"""The dialog and the system around it, under Wine: the default folder from
TMP, TEMP or the Windows folder, folder browsing with and without the new
shell, an East Asian code page (dialog font and folders whose bytes look
like separators), and Run Quillo with a stand-in archiver."""

import contextlib
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import dialog_support as d
from dialog_support import probe_tool, sample  # noqa: F401 (fixtures)
import winelib as w

pytestmark = pytest.mark.usefixtures("built")

ARCHIVER_MISSING_START = "Quillo not found on your system."
JAPANESE = {"LC_ALL": "ja_JP.UTF-8"}
# U+8868 is 0x95 0x5C in code page 932: its second byte is a backslash.
TRAIL_BACKSLASH = "\u8868"


@contextlib.contextmanager
def utf8_arguments():
    """Arguments with non-ASCII characters reach Windows programs intact."""
    saved = os.environ.get("LC_ALL")
    os.environ["LC_ALL"] = "C.UTF-8"
    try:
        yield
    finally:
        if saved is None:
            os.environ.pop("LC_ALL", None)
        else:
            os.environ["LC_ALL"] = saved


def folder_shown(exe, env=None):
    with d.dialog(exe, env=env) as (prog, title):
        text = d.controls_by_id(title)[d.ID_FOLDER]["text"]
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0
    return text


# ---- default folder -----------------------------------------------------------


@pytest.mark.parametrize("tmp, temp, shown", [
    ("C:\\TMP\\", "C:\\other", "C:\\TMP"),      # trailing backslash trimmed
    ("C:\\", "C:\\other", "C:\\"),              # a drive root keeps it
    ("", "C:\\fromtemp\\", "C:\\fromtemp"),     # empty TMP falls through
    (None, "D:\\a/", "D:\\a/"),                 # a trailing slash stays
    ("C:\\" + "x" * 261, "C:\\short", "C:\\short"),  # too long counts as missing
])
def test_default_folder_from_tmp_or_temp(sample, tmp, temp, shown):
    with w.windows_environment(TMP=tmp, TEMP=temp):
        assert folder_shown(sample) == shown


def test_header_folder_wins_over_the_environment(tmp_path):
    exe = d.build_sample(tmp_path, folder="C:\\from header")
    with w.windows_environment(TMP="C:\\TMP", TEMP=None):
        assert folder_shown(exe) == "C:\\from header"


@contextlib.contextmanager
def windows_temp_replaced_by(kind):
    """Moves the prefix's C:\\windows\\temp aside for the block; KIND "none"
    leaves nothing there, "file" puts a file named TEMP in its place."""
    windows = Path(os.environ["WINEPREFIX"]) / "drive_c" / "windows"
    original = [p for p in windows.iterdir() if p.name.lower() == "temp"]
    aside = windows / "temp-aside-for-test"
    for p in original:
        p.rename(aside)
    if kind == "file":
        (windows / "TEMP").write_text("not a folder")
    try:
        yield windows
    finally:
        for p in windows.iterdir():
            if p.name.lower() == "temp":
                shutil.rmtree(p) if p.is_dir() else p.unlink()
        if original:
            aside.rename(original[0])


def test_windows_temp_is_used_and_created_when_missing(sample):
    with w.windows_environment(TMP=None, TEMP=None):
        assert folder_shown(sample).lower() == "c:\\windows\\temp"
        with windows_temp_replaced_by("none") as windows:
            assert folder_shown(sample) == "C:\\windows\\TEMP"
            assert (windows / "TEMP").is_dir()


def test_a_file_named_temp_leaves_the_folder_empty(sample):
    with w.windows_environment(TMP=None, TEMP=None), windows_temp_replaced_by("file"):
        with d.dialog(sample) as (prog, title):
            assert d.controls_by_id(title)[d.ID_FOLDER]["text"] == ""
            w.click(title, d.ID_UNZIP)
            d.expect_box("No folder specified.", icon="hand")
            w.answer("OK")
            w.click(title, d.ID_CLOSE)
            assert prog.wait() == 0


def test_automatic_mode_without_a_folder_waits_for_the_user(tmp_path):
    exe = d.build_sample(tmp_path, auto=True)
    with w.windows_environment(TMP=None, TEMP=None), windows_temp_replaced_by("file"):
        with d.dialog(exe) as (prog, title):
            d.expect_box("No folder specified.", icon="hand")
            w.answer("OK")
            assert w.wait_window(title, 1000)
            d.set_folder(title, tmp_path / "out")
            w.click(title, d.ID_UNZIP)
            # Automatic mode: no box, the dialog closes after the run.
            assert prog.wait(30) == 0
    assert (tmp_path / "out" / "readme.txt").is_file()


# ---- browsing -------------------------------------------------------------------


@pytest.mark.parametrize("version, browse", [("win95", True), ("nt40", True), ("nt351", False)])
def test_browse_button_needs_the_new_shell(sample, version, browse):
    with w.windows_version(sample.name, version):
        with d.dialog(sample) as (prog, title):
            assert (d.ID_BROWSE in d.controls_by_id(title)) == browse
            w.click(title, d.ID_CLOSE)
            assert prog.wait() == 0


def test_browse_opens_the_folder_browser_and_cancel_keeps_the_folder(sample, tmp_path):
    with d.dialog(sample) as (prog, title):
        d.set_folder(title, tmp_path / "kept")
        w.click(title, d.ID_BROWSE)
        browser = w.wait_until(lambda: [x for x in w.list_windows() if x["title"] != title],
                               timeout=10)
        assert browser, "no folder browser appeared"
        assert w.close_window("hwnd:" + browser[0]["hwnd"])
        assert w.wait_gone("hwnd:" + browser[0]["hwnd"])
        assert d.controls_by_id(title)[d.ID_FOLDER]["text"] == w.to_windows_path(tmp_path / "kept")
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0


# ---- an East Asian code page ------------------------------------------------------


def first_line_height(shot, rect):
    """Rows of ink in the first line of text drawn inside RECT."""
    left, top, right, bottom = rect
    raw = subprocess.run(["convert", str(shot), "-crop", "%dx%d+%d+%d" % (
        right - left, bottom - top, left, top), "+repage", "-colorspace", "gray", "-depth", "8",
        "gray:-"], check=True, capture_output=True).stdout
    width = right - left
    inked = [min(raw[y * width:(y + 1) * width]) < 128 for y in range(bottom - top)]
    first = inked.index(True)
    return inked[first:].index(False) if False in inked[first:] else len(inked) - first


def test_japanese_code_page_draws_intro_and_status_in_the_dbcs_font(sample, probe_tool, tmp_path):
    assert d.probe(probe_tool, "acp", env=dict(os.environ, **JAPANESE)) == ["932"]
    heights = {}
    for name, env in (("plain", None), ("dbcs", JAPANESE)):
        with d.dialog(sample, env=env) as (prog, title):
            c = d.controls_by_id(title)
            shot = w.screenshot(tmp_path / (name + ".png"))
            # WM_GETFONT does not cross processes under Wine: compare the ink.
            heights[name] = (first_line_height(shot, c[d.ID_INTRO]["rect"]),
                             first_line_height(shot, c[d.ID_LABEL]["rect"]))
            w.click(title, d.ID_CLOSE)
            assert prog.wait() == 0
    # The DBCS font (14 pixels) is taller than the dialog's own font.
    intro, label = heights["plain"]
    assert intro == label, heights
    intro, label = heights["dbcs"]
    assert intro > label, heights


def test_japanese_folder_with_a_backslash_trail_byte_is_taken(sample):
    # The folder box is read back in UTF-8 (through the W function), where no
    # byte of a character looks like a separator, as its second byte in code
    # page 932 does.
    folder = "C:\\" + TRAIL_BACKSLASH + " trail"
    with d.dialog(sample, env=JAPANESE) as (prog, title):
        with utf8_arguments():
            assert w.set_text(title, d.ID_FOLDER, folder)
        w.click(title, d.ID_UNZIP)
        d.expect_box(d.unzipped_text(3))
        w.answer("OK")
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0
    extracted = Path(os.environ["WINEPREFIX"]) / "drive_c" / folder[3:]
    assert (extracted / "docs" / "deep" / "note.txt").read_text() == "deep\n"


def test_japanese_tmp_with_a_backslash_trail_byte_is_proposed(sample):
    # Taken into UTF-8 before its trailing separator is looked at, so the
    # second byte of a character is no separator to trim or refuse. Wine's
    # GetEnvironmentVariableA returns as many bytes as the value has
    # characters, cutting one byte per double-byte character: the "x" at the
    # end absorbs that.
    with utf8_arguments(), w.windows_environment(TMP="C:\\" + TRAIL_BACKSLASH + "dirx",
                                                 TEMP="C:\\temp2"):
        assert folder_shown(sample, env=JAPANESE) == "C:\\" + TRAIL_BACKSLASH + "dir"


# ---- Run Quillo ---------------------------------------------------------------------

COMMAND_KEY = "HKCR\\quillo\\shell\\open\\command"


@contextlib.contextmanager
def registered_archiver(value):
    """The archiver's open command in the registry for the block (None: not
    registered)."""
    w.wine_run(["reg", "delete", "HKCR\\quillo", "/f"])
    if value is not None:
        done = w.wine_run(["reg", "add", COMMAND_KEY, "/ve", "/d", value, "/f"])
        assert done.returncode == 0, done.stderr
    try:
        yield
    finally:
        w.wine_run(["reg", "delete", "HKCR\\quillo", "/f"])


@pytest.fixture(scope="module")
def recorder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("archiver") / "the archiver"
    folder.mkdir()
    return d.compile_program(d.RECORDER_SOURCE, folder / "recorder.exe", gui=True)


def recorded_line(recorder):
    line = recorder.parent / "cmdline.txt"
    assert w.wait_until(line.exists, timeout=10), "the archiver was not started"
    text = line.read_text()
    line.unlink()
    return text


def plain_copy(recorder, folder):
    """The recorder at a path without blanks."""
    folder.mkdir(exist_ok=True)
    copy = folder / "recorder.exe"
    shutil.copy(recorder, copy)
    return copy


def test_run_quillo_starts_the_archiver_on_the_self_extractor(sample, recorder, tmp_path):
    program = plain_copy(recorder, tmp_path / "prog")
    prog_path = w.to_windows_path(program)
    with registered_archiver(prog_path + ' /open "%1" /extra'):
        with d.dialog(sample) as (prog, title):
            w.click(title, d.ID_RUN_ARCHIVER)
            assert prog.wait() == 0
        # Its own arguments are dropped, the self-extractor is quoted.
        assert recorded_line(program) == '%s "%s"' % (prog_path, w.to_windows_path(sample))


@pytest.mark.parametrize("flags, extension", [
    (w.FLAG_SPANNED, "zip"),                                # volumes named .ZIP
    (w.FLAG_SPANNED | w.FLAG_FIRST_VOLUME_EXE, "exe"),      # volumes named .EXE
])
def test_run_quillo_points_a_spanned_set_at_its_zip_file(recorder, tmp_path, flags, extension):
    exe = d.build_sample(tmp_path)
    w.patch_config(exe, reseal=True, Flags=w.read_config(exe)["Flags"] | flags)
    program = plain_copy(recorder, tmp_path / "prog")
    with registered_archiver(w.to_windows_path(program) + " %1"):
        with w.start(exe) as prog:
            # No disk labelled "PKBACK# 001" here: take the disk as it is
            # (start-up asks at each switch to volume 1).
            title = d.dialog_title(exe)
            box = w.message_box(20000)
            while box:
                assert "Insert disk number 1." in box["text"]
                w.answer("Ignore")
                box = not w.wait_window(title, 1000) and w.message_box(5000)
            assert w.wait_window(title, 20000)
            w.click(title, d.ID_RUN_ARCHIVER)
            assert prog.wait() == 0
    selfpath = w.to_windows_path(exe)
    assert recorded_line(program) == '%s "%s%s"' % (w.to_windows_path(program), selfpath[:-3],
                                                     extension)


def test_run_quillo_with_a_quoted_program_path_with_blanks(sample, recorder):
    prog_path = w.to_windows_path(recorder)
    assert " " in prog_path
    with registered_archiver('"%s" "%%1"' % prog_path):
        with d.dialog(sample) as (prog, title):
            w.click(title, d.ID_RUN_ARCHIVER)
            assert prog.wait() == 0
        assert recorded_line(recorder) == '"%s" "%s"' % (prog_path, w.to_windows_path(sample))


def test_run_quillo_not_registered_shows_message_27_and_stays(sample):
    with registered_archiver(None):
        with d.dialog(sample) as (prog, title):
            w.click(title, d.ID_RUN_ARCHIVER)
            box = w.message_box()
            assert box["text"].startswith(ARCHIVER_MISSING_START + "\n\n")
            assert box["icon"] == "none" and [b["text"] for b in box["buttons"]] == ["OK"]
            w.answer("OK")
            assert w.wait_window(title, 500)
            w.click(title, d.ID_CLOSE)
            assert prog.wait() == 0


def test_run_quillo_that_cannot_start_leaves_the_dialog_open_silently(sample):
    with registered_archiver("C:\\no\\such\\archiver.exe %1"):
        with d.dialog(sample) as (prog, title):
            w.click(title, d.ID_RUN_ARCHIVER)
            assert not w.message_box(1500)
            assert prog.running
            w.click(title, d.ID_CLOSE)
            assert prog.wait() == 0


def test_run_quillo_with_shift_held_shows_message_27(sample, recorder, tmp_path, probe_tool):
    program = plain_copy(recorder, tmp_path / "prog")
    with registered_archiver(w.to_windows_path(program) + " %1"):
        with d.dialog(sample) as (prog, title):
            d.probe(probe_tool, "shiftclick", title, d.ID_RUN_ARCHIVER)
            box = w.message_box(5000)
            assert box and box["text"].startswith(ARCHIVER_MISSING_START)
            w.answer("OK")
            w.click(title, d.ID_CLOSE)
            assert prog.wait() == 0
    assert not (program.parent / "cmdline.txt").exists()
