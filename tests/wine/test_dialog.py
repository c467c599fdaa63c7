"""The main dialog under Wine: what it shows when it opens, the Unzip
command with its result, Close and Enter, a second run under the overwrite
rules, automatic mode with its switches, and the titles."""

import shutil
from pathlib import Path

import pytest

import dialog_support as d
from dialog_support import probe_tool, sample  # noqa: F401 (fixtures)
import winelib as w

pytestmark = pytest.mark.usefixtures("built")


@pytest.fixture(scope="module", autouse=True)
def default_environment():
    with w.windows_environment(TMP="C:\\dialogtmp\\", TEMP=None):
        yield


def assert_sample_extracted(folder):
    folder = Path(folder)
    assert (folder / "readme.txt").read_text() == "Read me first.\n"
    assert (folder / "docs" / "guide.txt").read_text() == "A guide.\n" * 50
    assert (folder / "docs" / "deep" / "note.txt").read_text() == "deep\n"


def test_dialog_opens_with_intro_title_and_default_folder(sample):
    with d.dialog(sample) as (prog, title):
        c = d.controls_by_id(title)
        assert c[d.ID_INTRO]["text"] == ("To unzip all files in sample.exe to the specified "
                                         "folder press the Unzip button.")
        # TMP with its trailing backslash trimmed.
        assert c[d.ID_FOLDER]["text"] == "C:\\dialogtmp"
        assert c[d.ID_STATUS]["text"] == "" and c[d.ID_STATUS]["visible"]
        assert not c[d.ID_METER]["visible"]
        assert not c[d.ID_HIDDEN_CHECK]["visible"]
        assert c[d.ID_OVERWRITE]["text"] == "&Overwrite files without prompting"
        assert w.wait_window(title)["title"] == "Quillo Self-Extractor - sample.exe"
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0


def test_unzip_reports_in_a_box_and_the_status_line_then_close(sample, tmp_path):
    out = tmp_path / "out"
    with d.dialog(sample) as (prog, title):
        d.set_folder(title, out)
        w.click(title, d.ID_UNZIP)
        d.expect_box(d.unzipped_text(3))
        assert w.answer("OK")
        assert_sample_extracted(out)
        c = d.controls_by_id(title)
        assert c[d.ID_STATUS]["text"] == d.unzipped_text(3)
        assert c[d.ID_STATUS]["visible"]
        assert c[d.ID_UNZIP]["enabled"]
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0


def test_second_unzip_runs_again_and_enter_then_closes(sample, tmp_path):
    out = tmp_path / "out"
    with d.dialog(sample) as (prog, title):
        d.set_folder(title, out)
        # Before the first run Enter means Unzip.
        w.key(title, d.VK_RETURN)
        d.expect_box(d.unzipped_text(3))
        w.answer("OK")
        (out / "readme.txt").write_text("changed")
        w.click(title, d.ID_UNZIP)
        defaults = []
        for name in ("readme.txt", "docs\\guide.txt", "docs\\deep\\note.txt"):
            box = d.expect_box("File %s\\%s already exists.  Overwrite file?"
                               % (w.to_windows_path(out), name), buttons=("Yes", "No", "Cancel"))
            defaults.append(box["default"])
            w.answer("Yes")
        d.expect_box(d.unzipped_text(3))
        w.answer("OK")
        assert (out / "readme.txt").read_text() == "Read me first.\n"
        # Close is now the default button: Enter ends the dialog.
        w.key(title, d.VK_RETURN)
        assert prog.wait() == 0
    assert defaults == [6, 6, 6]


def test_overwrite_no_keeps_the_file_and_cancel_ends_with_status_1(sample, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "readme.txt").write_text("mine")
    with d.dialog(sample) as (prog, title):
        d.set_folder(title, out)
        w.click(title, d.ID_UNZIP)
        d.expect_box("File %s already exists.  Overwrite file?"
                     % w.to_windows_path(out / "readme.txt"), buttons=("Yes", "No", "Cancel"))
        w.answer("No")
        d.expect_box(d.unzipped_text(2))
        w.answer("OK")
        assert (out / "readme.txt").read_text() == "mine"
        w.click(title, d.ID_UNZIP)
        w.message_box()
        w.answer("Cancel")
        # "Unzip Aborted", and the dialog ends with the run's result.
        assert w.wait_gone(title)
        assert prog.wait() == 1
    assert (out / "readme.txt").read_text() == "mine"


def test_overwrite_check_box_replaces_without_asking(tmp_path):
    exe = d.build_sample(tmp_path, overwrite=True)
    out = tmp_path / "out"
    out.mkdir()
    (out / "readme.txt").write_text("old")
    with d.dialog(exe) as (prog, title):
        assert d.controls_by_id(title)[d.ID_OVERWRITE]["text"]
        d.set_folder(title, out)
        w.click(title, d.ID_UNZIP)
        d.expect_box(d.unzipped_text(3))
        w.answer("OK")
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0
    assert (out / "readme.txt").read_text() == "Read me first.\n"


def test_empty_folder_is_refused_and_the_dialog_stays(sample):
    with d.dialog(sample) as (prog, title):
        w.set_text(title, d.ID_FOLDER, "")
        w.click(title, d.ID_UNZIP)
        d.expect_box("No folder specified.", icon="hand")
        w.answer("OK")
        c = d.controls_by_id(title)
        assert c[d.ID_UNZIP]["enabled"] and c[d.ID_STATUS]["text"] == ""
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0


def test_help_and_about(sample):
    with d.dialog(sample) as (prog, title):
        w.click(title, d.ID_HELP)
        box = w.message_box()
        assert box["text"].startswith('To unzip all files in sample.exe press the "Unzip" button.')
        assert box["icon"] == "none" and [b["text"] for b in box["buttons"]] == ["OK"]
        w.answer("OK")
        w.click(title, d.ID_ABOUT)
        box = w.message_box()
        assert box["title"] == w.TITLE and box["text"] and box["icon"] == "none"
        w.answer("OK")
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0


# ---- automatic mode ---------------------------------------------------------


def finishes_by_itself(prog, title, timeout=30):
    """The run starts and the dialog closes without any answer."""
    assert prog.wait(timeout) == 0
    assert not w.wait_window(title, 100)


def test_auto_flag_extracts_without_a_box_and_closes(tmp_path):
    out = tmp_path / "auto out"
    exe = d.build_sample(tmp_path, auto=True, folder=w.to_windows_path(out))
    with w.start(exe) as prog:
        finishes_by_itself(prog, d.dialog_title(exe))
    assert_sample_extracted(out)


# Wine joins the arguments with blanks and quotes the one that holds a blank.
@pytest.mark.parametrize("args, folder", [
    (["-auto", "{dir}\\out dir", "x"], "out dir"),   # quoted: up to the quote
    (["-auto", "{dir}\\out", "dir"], "out dir"),     # unquoted: the whole rest
    (["/AUTO"], "header"),                           # no folder: the header's stays
])
def test_auto_switch(tmp_path, args, folder):
    exe = d.build_sample(tmp_path, folder=w.to_windows_path(tmp_path / "header"))
    line = [a.format(dir=w.to_windows_path(tmp_path)) for a in args]
    with w.start(exe, *line) as prog:
        finishes_by_itself(prog, d.dialog_title(exe))
    assert_sample_extracted(tmp_path / folder)


def test_auto_dot_is_the_self_extractors_folder(tmp_path):
    where = tmp_path / "here"
    where.mkdir()
    exe = d.build_sample(where)
    with w.start(exe, "-auto", ".", cwd=tmp_path) as prog:
        finishes_by_itself(prog, d.dialog_title(exe))
    assert_sample_extracted(where)


def test_noauto_overrides_the_flag(tmp_path):
    exe = d.build_sample(tmp_path, auto=True, folder=w.to_windows_path(tmp_path / "out"))
    with d.dialog(exe, "/noauto") as (prog, title):
        assert not w.message_box(1500)
        assert d.controls_by_id(title)[d.ID_STATUS]["text"] == ""
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0
    assert not (tmp_path / "out").exists()


# ---- intro text and titles --------------------------------------------------


@pytest.mark.parametrize("name, shown", [
    ("a" * 20 + ".exe", "a" * 20 + ".exe"),          # 24 characters: spelled out
    ("b" * 21 + ".exe", "this self-extractor file"),  # 25: replaced
])
def test_intro_text_names_short_files_only(tmp_path, name, shown):
    exe = d.build_sample(tmp_path, name=name)
    with d.dialog(exe) as (prog, title):
        assert title == "Quillo Self-Extractor - " + name
        assert d.controls_by_id(title)[d.ID_INTRO]["text"] == (
            "To unzip all files in %s to the specified folder press the Unzip button." % shown)
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0


@pytest.mark.parametrize("caption, title", [
    ("My Setup Program", "My Setup Program"),
    (None, "Setup"),
])
def test_caption_title_flag(tmp_path, caption, title):
    exe = d.build_sample(tmp_path, caption=caption, caption_title=True)
    with w.start(exe) as prog:
        info = w.wait_window(title, 20000)
        assert info and info["title"] == title
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0


def test_caption_without_the_title_flag_keeps_the_standard_title(tmp_path):
    exe = d.build_sample(tmp_path, caption="Only a caption")
    with d.dialog(exe) as (prog, title):
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0
