"""The crafted archives of tests/support/crafted_zips.py inside real self-extractors under Wine:
the stub ends each damaged or hostile archive with its error box and status 2, writes no file
its central directory does not list, and leaves a good file it would have replaced as it was,
also when the user aborts the run; a folder link in the destination (which Wine shows as a
reparse point) is not written through."""

import os
import sys
import time
from pathlib import Path

import pytest

import dialog_support as d
from dialog_support import probe_tool  # noqa: F401 (fixtures)
import winelib as w

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import crafted_zips as cz  # noqa: E402

pytestmark = pytest.mark.usefixtures("built")

OLD_TIME = time.mktime((2001, 2, 3, 4, 5, 6, 0, 0, -1))
RUN_SECONDS = 30  # a run that shows nothing and has not ended by then hangs


def windows_target(dest):
    return lambda name: w.to_windows_path(dest) + "\\" + name.replace("/", "\\")


def run_to_end(prog, password=None):
    """Answers the run: types PASSWORD into the prompt when given, then waits for the end or
    for an error box, which it reads and answers with OK. Returns (exit status, the box or
    None)."""
    if password is not None:
        assert w.wait_window(d.PASSWORD_TITLE, 20000), "no password prompt"
        assert w.set_text(d.PASSWORD_TITLE, d.ID_PASSWORD, password)
        w.click(d.PASSWORD_TITLE, 1)
    deadline = time.monotonic() + RUN_SECONDS
    while time.monotonic() < deadline:
        box = w.message_box(1000, w.TITLE)
        if box:
            assert w.answer("OK", 10000, w.TITLE)
            return prog.wait(20), box
        if not prog.running:
            return prog.wait(), None
    pytest.fail("the self-extractor neither ended nor showed a box within %d s"
                % RUN_SECONDS)


def run_case(case, tmp_path, dest):
    """Runs CASE's archive in a self-extractor with -auto DEST (and the overwrite flag when
    a good file lies at the case's `existing` name); returns (exe, status, box)."""
    flags = (w.FLAG_OVERWRITE if case.existing else 0) | (
        w.FLAG_ENCRYPTED if case.password else 0)
    exe = w.wrap_archive(tmp_path / "crafted.exe", case.archive, case.eocd, case.total_size,
                         flags)
    with w.start(exe, "-auto", w.to_windows_path(dest)) as prog:
        status, box = run_to_end(prog, case.password)
    return exe, status, box


@pytest.mark.parametrize("case", cz.CASES, ids=cz.CASE_IDS)
def test_stub_on_crafted_archive(case, tmp_path):
    dest = tmp_path / "out"
    dest.mkdir()
    if case.existing:
        existing = dest / case.existing
        existing.write_bytes(cz.EXISTING_CONTENT)
        os.utime(existing, (OLD_TIME, OLD_TIME))

    exe, status, box = run_case(case, tmp_path, dest)

    if box:
        assert w.box_summary(box)[::2] == (w.TITLE, "hand")
        assert w.box_summary(box)[3] == ["OK"]
    files, folders = cz.listing(dest)
    problem = case.judge(status, box["text"] if box else "", windows_target(dest),
                         w.to_windows_path(exe), files=files, folders=folders,
                         had_existing=bool(case.existing))
    assert problem is None, problem
    unlisted = [n for n in files if n not in case.listed and n != case.existing]
    assert not unlisted, "files the directory does not list: %r" % unlisted
    assert sorted(os.listdir(tmp_path)) == ["crafted.exe", "out"]
    if case.existing and files.get(case.existing) == cz.EXISTING_CONTENT:
        assert (dest / case.existing).stat().st_mtime == OLD_TIME
    if status == 0:
        for name in files:  # dated as their entries, after taking their names
            assert time.localtime((dest / name).stat().st_mtime)[:6] == cz.DATE_TIME, name


@pytest.mark.parametrize("version", ["winxp", "win98"])
@pytest.mark.parametrize("damaged", [False, True], ids=["whole", "bad-crc"])
def test_an_existing_file_is_replaced_only_by_a_whole_one(tmp_path, version, damaged):
    # NT renames over the old file in one step; Windows 98 has no replacing rename, so the
    # old file is deleted just before the rename. Either way a damaged entry leaves it as it
    # was, and no temporary stays behind.
    f, payload = cz.stored("readme.txt", cz.README)
    z = cz.ZipWriter()
    z.add(cz.replace(f, crc=f.crc ^ 1) if damaged else f, payload)
    z.add(*cz.stored("after.txt", b"after\n"))
    built = z.finish()
    exe = w.wrap_archive(tmp_path / ("replace-%s.exe" % version), built.archive, built.eocd,
                         len(cz.README) + 6, w.FLAG_OVERWRITE)
    dest = tmp_path / "out"
    dest.mkdir()
    (dest / "readme.txt").write_bytes(cz.EXISTING_CONTENT)
    with w.windows_version(exe.name, version):
        with w.start(exe, "-auto", w.to_windows_path(dest)) as prog:
            status, box = run_to_end(prog)
    files, _ = cz.listing(dest)
    if damaged:
        assert status == 2 and box is not None
        assert files == {"readme.txt": cz.EXISTING_CONTENT}
    else:
        assert (status, box) == (0, None)
        assert files == {"readme.txt": cz.README, "after.txt": b"after\n"}


def test_a_folder_link_in_the_destination_is_not_written_through(tmp_path):
    # Wine shows a Unix link to a folder as a reparse point (a link to a file as a plain
    # file, so only the folder link is the stub's to refuse).
    outside = tmp_path / "outside"
    outside.mkdir()
    dest = tmp_path / "out"
    dest.mkdir()
    os.symlink(outside, dest / "a")
    z = cz.ZipWriter()
    z.add(*cz.stored("a/x.txt", b"new content\n"))
    z.add(*cz.stored("after.txt", b"after\n"))
    built = z.finish()
    exe = w.wrap_archive(tmp_path / "link.exe", built.archive, built.eocd, 18)

    with w.start(exe, "-auto", w.to_windows_path(dest)) as prog:
        status, box = run_to_end(prog)

    assert box, "no error box (status %d, the outside folder holds %r)" % (
        status, os.listdir(outside))
    shown = [cz.MSG_LINK_IN_THE_WAY % windows_target(dest)(n) for n in ("a/x.txt", "a")]
    assert box["text"] in shown
    assert status == 2
    assert os.listdir(outside) == []
    assert cz.listing(dest) == ({"a": ("link", str(outside))}, set())


def test_an_aborted_run_leaves_the_existing_files_and_no_temporary(tmp_path):
    exe, size = d.build_large(tmp_path, overwrite=True)  # big0.bin and big1.bin
    out = tmp_path / "out"
    out.mkdir()
    for name in ("big0.bin", "big1.bin"):
        (out / name).write_bytes(cz.EXISTING_CONTENT)
        os.utime(out / name, (OLD_TIME, OLD_TIME))
    with d.dialog(exe) as (prog, title):
        d.set_folder(title, out)
        w.click(title, d.ID_UNZIP)
        shown = lambda: (w.controls(title, 2000) or {"controls": []})["controls"]
        assert w.wait_until(lambda: any(c["id"] == d.ID_METER and c["visible"]
                                        for c in shown()), timeout=20), "the run did not start"
        w.key(title, d.VK_ESCAPE)
        d.expect_box("Abort unzip operation?", icon="question", buttons=("Yes", "No"))
        w.answer("Yes")
        assert prog.wait(30) == 2
    files, folders = cz.listing(out)
    assert sorted(files) == ["big0.bin", "big1.bin"] and not folders  # no temporary left
    # Each file is either replaced whole or, the one the run stopped in, as it was.
    kept = [n for n, data in files.items() if data == cz.EXISTING_CONTENT]
    assert kept, "the file being written when the run stopped was replaced"
    for name in files:
        if name in kept:
            assert (out / name).stat().st_mtime == OLD_TIME
        else:
            assert len(files[name]) == size
