"""Extraction through the stub under Wine, from archives that real tools make
at test time: every file comes out byte-identical and dated as its entry
says, and a destination on a drive that does not exist is refused."""

import os
import shutil
import subprocess
import time
import zipfile
from pathlib import Path

import pytest

import dialog_support as d
from dialog_support import probe_tool  # noqa: F401 (fixtures)
import winelib as w

pytestmark = pytest.mark.usefixtures("built")

PASSWORD = "Pa55 word"


def make_tree(root):
    """A small tree with text, binary, incompressible, empty and nested files,
    dated on even seconds so that DOS dates keep them exactly."""
    root.mkdir()
    files = {
        "readme.txt": b"The quick brown fox jumps over the lazy dog.\n" * 300,
        "data/table.bin": bytes((i * 7 + i // 13) & 0xFF for i in range(70000)),
        "data/noise.bin": os.urandom(50000),
        "data/empty.txt": b"",
        "deep/er/still/leaf.txt": b"leaf\n",
    }
    when = time.mktime((2021, 6, 15, 13, 47, 22, 0, 0, -1))
    for name, data in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        os.utime(path, (when, when))
    return files


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, capture_output=True, timeout=120, shell=isinstance(cmd, str))


# Each maker turns the tree in folder "src" under `where` into `archive`.
MAKERS = {
    "zip -0": lambda where, archive: run(["zip", "-q", "-r", "-0", archive, "."], where / "src"),
    "zip -9": lambda where, archive: run(["zip", "-q", "-r", "-9", archive, "."], where / "src"),
    "zip -e": lambda where, archive: run(["zip", "-q", "-r", "-P", PASSWORD, archive, "."],
                                         where / "src"),
    "zip to a pipe": lambda where, archive: run("zip -q -r - . | cat > '%s'" % archive,
                                                where / "src"),
    "7z -mx=9": lambda where, archive: run(["7z", "a", "-tzip", "-mx=9", archive, "."],
                                          where / "src"),
    "7z ZipCrypto": lambda where, archive: run(
        ["7z", "a", "-tzip", "-p" + PASSWORD, "-mem=ZipCrypto", archive, "."], where / "src"),
    "zipfile stored": lambda where, archive: zip_with_python(where / "src", archive,
                                                             zipfile.ZIP_STORED),
    "zipfile deflated": lambda where, archive: zip_with_python(where / "src", archive,
                                                               zipfile.ZIP_DEFLATED),
    "zipfile unseekable": lambda where, archive: zip_with_python(where / "src", archive,
                                                                 zipfile.ZIP_DEFLATED, stream=True),
    "bsdtar": lambda where, archive: run(["bsdtar", "--format", "zip", "-cf", archive, "."],
                                         where / "src"),
}
ENCRYPTED = {"zip -e", "7z ZipCrypto"}


class Unseekable:
    """A write-only stream that cannot seek, so zipfile writes descriptors."""

    def __init__(self, f):
        self.f = f

    def write(self, data):
        return self.f.write(data)

    def flush(self):
        self.f.flush()


def zip_with_python(src, archive, compression, stream=False):
    with open(archive, "wb") as raw:
        target = Unseekable(raw) if stream else raw
        with zipfile.ZipFile(target, "w", compression) as z:
            for path in sorted(src.rglob("*")):
                if path.is_file():
                    z.write(path, path.relative_to(src).as_posix())


def type_password(text):
    assert w.wait_window(d.PASSWORD_TITLE, 10000), "no password prompt"
    assert w.set_text(d.PASSWORD_TITLE, d.ID_PASSWORD, text)
    w.click(d.PASSWORD_TITLE, 1)


@pytest.mark.parametrize("maker", sorted(MAKERS))
def test_files_from_real_tools_come_out_identical_and_dated(tmp_path, maker):
    files = make_tree(tmp_path / "src")
    archive = tmp_path / "made.zip"
    MAKERS[maker](tmp_path, archive)
    out = tmp_path / "out"
    exe = w.build_sfx(tmp_path / "made.exe", archive, auto=True, folder=w.to_windows_path(out))
    with w.start(exe) as prog:
        if maker in ENCRYPTED:
            type_password(PASSWORD)
        assert prog.wait(60) == 0
    with zipfile.ZipFile(archive) as z:
        dates = {i.filename: i.date_time for i in z.infolist() if not i.is_dir()}
    for name, data in files.items():
        path = out / name
        assert path.read_bytes() == data, name
        stored = dates.get(name) or dates.get("./" + name)
        assert time.localtime(path.stat().st_mtime)[:6] == stored, name


def test_a_drive_that_does_not_exist_is_refused_by_its_letter(tmp_path):
    exe = d.build_sample(tmp_path)
    with d.dialog(exe) as (prog, title):
        assert w.set_text(title, d.ID_FOLDER, "Q:\\nowhere")
        w.click(title, d.ID_UNZIP)
        d.expect_box("Drive Q is not a valid drive, unzip operation cancelled.", icon="hand")
        w.answer("OK")
        assert prog.wait() == 2
