"""Spanned sets under Wine, for real: a set built by `qsfx build --span` is
run from a removable drive R: whose "disk" is one of the set's disk folders.
Wine takes a drive's label from the .windows-label file in its folder when
the drive is defined, so a disk swap is a redefinition of R: (through the
mount manager, as the drive settings do) pointing at the next folder. The
tests answer every disk question after the swap and compare the files."""

import random
import subprocess
from pathlib import Path

import pytest

import winelib as w

CC = "i686-w64-mingw32-gcc"
DRIVE = "R:"

# Defines drive LETTER as a removable drive on a Unix folder (the mount
# manager reads the folder's .windows-label then), or removes it when no
# folder is given.
DRIVE_SOURCE = r"""
#include <windows.h>
#include <winioctl.h>
#include <stdio.h>
#include <string.h>

#define MOUNTMGR_TYPE ((ULONG)'m')
#define DEFINE_UNIX_DRIVE CTL_CODE(MOUNTMGR_TYPE, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)

struct unix_drive {
  ULONG size, type, fs_type;
  DWORD serial;
  ULONGLONG unix_dev;
  WCHAR letter;
  USHORT mount_point_offset, device_offset, label_offset;
};

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char buffer[4096];
  memset(buffer, 0, sizeof buffer);
  struct unix_drive* d = (struct unix_drive*)buffer;
  d->size = sizeof *d;
  d->letter = (WCHAR)argv[1][0];
  d->type = DRIVE_NO_ROOT_DIR;
  if (argc >= 3) {
    size_t len = strlen(argv[2]);
    if (sizeof *d + len + 1 > sizeof buffer) return 2;
    d->type = DRIVE_REMOVABLE;
    d->mount_point_offset = sizeof *d;
    memcpy(buffer + sizeof *d, argv[2], len + 1);
    d->size += len + 1;
  }
  HANDLE h = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) { fprintf(stderr, "no mount manager\n"); return 1; }
  DWORD got;
  BOOL ok = DeviceIoControl(h, DEFINE_UNIX_DRIVE, buffer, d->size, NULL, 0, &got, NULL);
  CloseHandle(h);
  if (!ok) { fprintf(stderr, "define failed: %lu\n", GetLastError()); return 1; }
  return 0;
}
"""

# Reads a drive's label and type the way the stub does.
LABEL_SOURCE = r"""
#include <windows.h>
#include <stdio.h>
int main(int argc, char** argv) {
  char label[32] = {0};
  if (!GetVolumeInformationA(argv[1], label, sizeof label, NULL, NULL, NULL, NULL, 0)) return 1;
  printf("%u|%s\n", GetDriveTypeA(argv[1]), label);
  return 0;
}
"""


def compile_tool(source, out):
    src = Path(out).with_suffix(".c")
    src.write_text(source)
    subprocess.run([CC, "-O1", "-o", str(out), str(src)], check=True, capture_output=True,
                   timeout=120)
    return Path(out)


@pytest.fixture(scope="module")
def tools(tmp_path_factory):
    where = tmp_path_factory.mktemp("span_tools")
    return {"drive": compile_tool(DRIVE_SOURCE, where / "drive.exe"),
            "label": compile_tool(LABEL_SOURCE, where / "label.exe")}


class RemovableDrive:
    """Drive R: and the disk in it."""

    def __init__(self, tools):
        self.tools = tools

    def insert(self, folder):
        done = w.wine_run([self.tools["drive"], "r", str(Path(folder).resolve())], timeout=60)
        assert done.returncode == 0, done.stderr

    def read_label(self):
        done = w.wine_run([self.tools["label"], DRIVE + "\\"], timeout=60)
        assert done.returncode == 0, "the label of R: cannot be read"
        drive_type, label = done.stdout.strip().split("|", 1)
        return int(drive_type), label

    def remove(self):
        w.wine_run([self.tools["drive"], "r"], timeout=60)


@pytest.fixture
def drive(tools):
    d = RemovableDrive(tools)
    yield d
    d.remove()


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """A multi-megabyte tree: incompressible (stored) and text (deflated)."""
    src = tmp_path_factory.mktemp("span_src")
    rng = random.Random(31)
    contents = {
        "setup/data1.bin": rng.randbytes(1_600_000),
        "setup/data2.bin": rng.randbytes(700_000),
        "setup/readme.txt": b"".join(b"line %d of the read-me, %x\n" % (i, i * 7919)
                                     for i in range(60000)),
        "setup/empty.txt": b"",
    }
    for name, data in contents.items():
        path = src / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    archive = src.parent / (src.name + ".zip")
    done = subprocess.run(["zip", "-q", "-r", "-X", "-n", ".bin", str(archive), "setup"],
                          cwd=src, capture_output=True, timeout=120)
    assert done.returncode == 0
    assert archive.stat().st_size > 2_000_000
    return contents, archive


def build_set(archive, out, size, exe_volumes):
    out.mkdir(parents=True)
    extra = ["--first-volume-exe"] if exe_volumes else []
    w.qsfx("build", archive, "-o", out / "SETUP.EXE", "--span", size, *extra)
    folders = sorted((p for p in out.iterdir() if p.name.startswith("disk")),
                     key=lambda p: int(p.name[4:]))
    assert len(folders) >= 3
    return folders


def start_from_drive(dest):
    """SETUP.EXE started from R:\\, extracting into DEST by itself."""
    line = '"%s\\SETUP.EXE" -auto "%s"' % (DRIVE, w.to_windows_path(dest))
    return w.WinProgram(DRIVE + "\\SETUP.EXE", command_line=line)


def disk_question(number):
    box = w.message_box(60000, w.TITLE)
    assert box, "no question for disk %d" % number
    return box


@pytest.mark.parametrize("exe_volumes", [False, True], ids=["zip-volumes", "exe-volumes"])
def test_set_extracts_byte_identical_with_a_disk_swap_per_volume(built, drive, files, tmp_path,
                                                                 exe_volumes):
    contents, archive = files
    folders = build_set(archive, tmp_path / "set", "1M", exe_volumes)
    dest = tmp_path / "dest"
    dest.mkdir()
    drive.insert(folders[0])
    assert drive.read_label() == (2, "PKBACK# 001")  # removable, disk 1
    with start_from_drive(dest) as prog:
        for number in range(2, len(folders) + 1):
            box = disk_question(number)
            assert w.box_summary(box) == (w.TITLE, "Please insert disk %d in drive R:." % number,
                                          "none", ["OK", "Cancel"])
            drive.insert(folders[number - 1])
            assert w.answer("OK", 10000, w.TITLE)
        assert prog.wait(120) == w.EXIT_NORMAL
    for name, data in contents.items():
        assert (dest / name).read_bytes() == data, name
    # The volumes were opened by the name the set gives them.
    ext = ".EXE" if exe_volumes else ".ZIP"
    assert all((f / ("SETUP" + ext)).exists() for f in folders)


@pytest.mark.parametrize("answer,status", [("Cancel", w.EXIT_REFUSED)])
def test_cancel_at_the_insert_disk_question_ends_with_exit_2(built, drive, files, tmp_path,
                                                             answer, status):
    _, archive = files
    folders = build_set(archive, tmp_path / "set", "1M", False)
    dest = tmp_path / "dest"
    dest.mkdir()
    drive.insert(folders[0])
    with start_from_drive(dest) as prog:
        box = disk_question(2)
        assert box["text"] == "Please insert disk 2 in drive R:."
        assert w.answer(answer, 10000, w.TITLE)
        assert prog.wait(60) == status


@pytest.mark.parametrize("answer,status", [("Abort", w.EXIT_REFUSED), ("Ignore", w.EXIT_NORMAL)])
def test_a_disk_without_its_label_asks_abort_retry_ignore(built, drive, files, tmp_path, answer,
                                                          status):
    contents, archive = files
    folders = build_set(archive, tmp_path / "set", "1M", False)
    (folders[1] / ".windows-label").write_text("BACKUP")
    dest = tmp_path / "dest"
    dest.mkdir()
    drive.insert(folders[0])
    with start_from_drive(dest) as prog:
        disk_question(2)
        drive.insert(folders[1])
        assert w.answer("OK", 10000, w.TITLE)
        box = disk_question(2)
        assert w.box_summary(box) == (
            w.TITLE, "The disk in the drive appears to be\nmissing or has an incorrect "
                     "label.\nInsert disk number 2.", "question", ["Abort", "Retry", "Ignore"])
        assert w.answer(answer, 10000, w.TITLE)
        if answer == "Ignore":
            # Taken as disk 2. With that disk still in the drive, disk 3 is
            # asked for by the label question again (Retry once it is in);
            # the later disks carry their labels.
            for number in range(3, len(folders) + 1):
                box = disk_question(number)
                assert box["text"].endswith("Insert disk number 3." if number == 3 else
                                            "Please insert disk %d in drive R:." % number)
                drive.insert(folders[number - 1])
                assert w.answer("Retry" if number == 3 else "OK", 10000, w.TITLE)
        assert prog.wait(120) == status
    if answer == "Ignore":
        for name, data in contents.items():
            assert (dest / name).read_bytes() == data, name
