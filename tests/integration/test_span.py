"""Spanned sets: `qsfx build --span` from a multi-megabyte archive made by
Info-ZIP (stored, deflated and one encrypted entry) and from a split archive
made by `zip -s`, read back by `qsfx extract` and `qsfx test` from one
folder per disk, byte-identical; the set is also a standard split archive
for other tools."""

import os
import pty
import random
import re
import shutil
import struct
import subprocess
import zipfile

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The programs of one configuration: QSFX_BIN_DIR (CTest sets it), else build/bin.
BIN = os.environ.get("QSFX_BIN_DIR") or os.path.join(ROOT, "build", "bin")
QSFX = os.path.join(BIN, "qsfx")
PASSWORD = "span-secret"
MARKER = b"PK\x07\x08"

pytestmark = pytest.mark.built(QSFX)


def run(args, cwd=None, stdin=subprocess.DEVNULL):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, cwd=cwd,
                          stdin=stdin, timeout=300)


def qsfx(*args, cwd=None, stdin=subprocess.DEVNULL):
    return run([QSFX, *args], cwd=cwd, stdin=stdin)


def make_files(base):
    rng = random.Random(77)
    files = {
        "media/noise1.bin": rng.randbytes(1_300_000),      # stored (-n .bin)
        "media/noise2.bin": rng.randbytes(900_000),
        "docs/log.txt": b"".join(b"%07d a line of a log with words %d\n" % (i, i % 89)
                                 for i in range(70000)),  # deflated
        "docs/empty.txt": b"",
        "secret/keys.txt": b"".join(b"key %d = %x\n" % (i, rng.getrandbits(64))
                                    for i in range(20000)),  # encrypted, deflated
    }
    for name, data in files.items():
        path = os.path.join(base, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return files


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """The files and an Info-ZIP archive of them (multi-megabyte)."""
    base = tmp_path_factory.mktemp("span")
    src = base / "src"
    files = make_files(str(src))
    archive = base / "archive.zip"
    plain = [n for n in sorted(files) if not n.startswith("secret/")]
    assert run(["zip", "-q", "-X", "-n", ".bin", str(archive), *plain], cwd=src).returncode == 0
    assert run(["zip", "-q", "-X", "-P", PASSWORD, str(archive), "secret/keys.txt"],
               cwd=src).returncode == 0
    assert archive.stat().st_size > 2_500_000
    return files, archive


def disks(out):
    """The disk folders of a built set, in order."""
    found = sorted((p for p in out.iterdir() if re.fullmatch(r"disk\d+", p.name)),
                   key=lambda p: int(p.name[4:]))
    return found


def build(archive, out, size, *extra):
    out.mkdir(parents=True, exist_ok=True)
    done = qsfx("build", archive, "-o", out / "SETUP.EXE", "--span", size, *extra)
    assert done.returncode == 0, done.stderr
    return done


def extract(first, dest, folders, *extra):
    args = ["extract", first, "-d", dest, "--password", PASSWORD]
    for folder in folders:
        args += ["--volume", folder]
    return qsfx(*args, *extra)


def assert_same_files(files, dest):
    for name, data in files.items():
        with open(os.path.join(dest, name), "rb") as f:
            assert f.read() == data, name


@pytest.mark.parametrize("exe_volumes", [False, True], ids=["zip-volumes", "exe-volumes"])
def test_set_from_a_multi_megabyte_archive_extracts_byte_identical(source, tmp_path, exe_volumes):
    files, archive = source
    size = 512 * 1024
    out = tmp_path / "set"
    extra = ("--first-volume-exe",) if exe_volumes else ()
    done = build(archive, out, "512K", *extra)
    folders = disks(out)
    ext = ".EXE" if exe_volumes else ".ZIP"
    assert len(folders) >= 5

    # Which file goes on which disk, and each disk's label.
    for n, folder in enumerate(folders, 1):
        label = "PKBACK# %03d" % n
        assert ('disk %d, label "%s"' % (n, label)) in done.stdout
        assert (folder / ".windows-label").read_text() == label
        volume = folder / ("SETUP" + ext)
        assert volume.stat().st_size <= size
        names = sorted(p.name for p in folder.iterdir() if not p.name.startswith("."))
        expected = ["SETUP.EXE"] if exe_volumes else (["SETUP.EXE", "SETUP.ZIP"] if n == 1
                                                      else ["SETUP.ZIP"])
        assert names == expected
    # The archive starts with the spanning marker: at ArchiveStart of the
    # self-extractor, or at the first byte of the first .ZIP volume.
    exe = (folders[0] / "SETUP.EXE").read_bytes()
    config = exe.find(b"KVT\x01sfx\x02")
    archive_start, _, eocd, _, flags = struct.unpack_from("<5I", exe, config + 12)
    assert eocd == 0
    assert flags & 0x1000 and bool(flags & 0x8000) == exe_volumes
    assert flags & 0x100  # an encrypted entry: the password is asked first
    if exe_volumes:
        assert exe[archive_start:archive_start + 4] == MARKER
        assert len(exe) % 512 == 0  # no padding after the archive part
    else:
        assert (folders[0] / "SETUP.ZIP").read_bytes()[:4] == MARKER
    assert qsfx("verify", folders[0] / "SETUP.EXE").returncode == 0

    dest = tmp_path / "dest"
    done = extract(folders[0] / "SETUP.EXE", dest, folders)
    assert done.returncode == 0, done.stderr
    assert "%d file(s) unzipped successfully" % len(files) in done.stdout
    assert_same_files(files, dest)
    # One question per later disk, answered by putting its folder in.
    assert done.stderr.count("Please insert disk") == len(folders) - 1

    tested = qsfx("test", folders[0] / "SETUP.EXE", "--password", PASSWORD,
                  *sum((["--volume", str(f)] for f in folders), []))
    assert tested.returncode == 0, tested.stderr


def test_whole_archive_is_checked_before_it_is_split(source, tmp_path):
    """Damage in an entry that would land on a late disk is refused before
    any disk folder is made."""
    files, archive = source
    data = bytearray(archive.read_bytes())
    with zipfile.ZipFile(archive) as z:
        noise = z.getinfo("media/noise2.bin")  # stored
    start = noise.header_offset + 30 + len(noise.filename) + len(noise.extra)
    assert start > 2 * 512 * 1024  # past the first volumes
    middle = start + noise.compress_size // 2
    data[middle:middle + 64] = bytes(64)
    damaged = tmp_path / "damaged.zip"
    damaged.write_bytes(data)
    out = tmp_path / "set"
    out.mkdir()
    done = qsfx("build", damaged, "-o", out / "SETUP.EXE", "--span", "512K")
    assert done.returncode == 2
    assert "'media/noise2.bin': the CRC of its data" in done.stderr
    assert list(out.iterdir()) == []


def test_zip_volumes_are_a_standard_split_archive(source, tmp_path):
    """Renamed NAME.z01, NAME.z02, ..., NAME.zip, the volumes are what zip -s
    writes: Info-ZIP joins them and unzip and 7z read every entry."""
    files, archive = source
    out = tmp_path / "set"
    build(archive, out, "1M")
    folders = disks(out)
    split = tmp_path / "split"
    split.mkdir()
    for n, folder in enumerate(folders, 1):
        name = "t.zip" if n == len(folders) else "t.z%02d" % n
        shutil.copy(folder / "SETUP.ZIP", split / name)
    assert run(["zip", "-q", "-s", "0", "t.zip", "--out", "joined.zip"], cwd=split).returncode == 0
    listing = run(["unzip", "-t", "-P", PASSWORD, "joined.zip"], cwd=split)
    assert listing.returncode == 0, listing.stdout
    assert "No errors detected" in listing.stdout
    seven = run(["7z", "t", "-p" + PASSWORD, "t.zip"], cwd=split)
    assert seven.returncode == 0, seven.stdout
    assert "Files: %d" % len(files) in seven.stdout


def test_split_archive_from_zip_dash_s_becomes_a_set(source, tmp_path):
    files, _ = source
    src = tmp_path / "src"
    make_files(str(src))
    split = tmp_path / "in" / "split.zip"
    split.parent.mkdir()
    done = run(["zip", "-q", "-r", "-s", "512k", str(split), "."], cwd=src)
    assert done.returncode == 0, done.stderr
    pieces = sorted(p.name for p in split.parent.iterdir())
    assert "split.z01" in pieces and len(pieces) >= 5

    # By default the volumes take the pieces' size.
    out = tmp_path / "set"
    out.mkdir()
    done = qsfx("build", split, "-o", out / "SETUP.EXE")
    assert done.returncode == 0, done.stderr
    folders = disks(out)
    assert all((f / "SETUP.ZIP").stat().st_size <= 512 * 1024 for f in folders)
    dest = tmp_path / "dest"
    done = extract(folders[0] / "SETUP.EXE", dest, folders)
    assert done.returncode == 0, done.stderr
    assert_same_files({n: d for n, d in files.items()}, dest)

    # --span gives its own size; a missing piece is refused.
    out2 = tmp_path / "set2"
    build(split, out2, "1M", "--first-volume-exe")
    folders2 = disks(out2)
    assert len(folders2) < len(folders)
    dest2 = tmp_path / "dest2"
    assert extract(folders2[0] / "SETUP.EXE", dest2, folders2).returncode == 0
    assert_same_files(files, dest2)
    os.remove(split.parent / "split.z03")
    refused = qsfx("build", split, "-o", tmp_path / "set3" / "SETUP.EXE", "--span", "1M")
    assert refused.returncode == 2
    assert "split.z03' is missing" in refused.stderr


def test_volumes_never_end_inside_an_encryption_header(tmp_path):
    """The self-extractor reads an entry's 12-byte encryption header in one
    piece from one volume: for every volume size that would end a volume in
    or right before it, the cut moves in front and the set still extracts."""
    src = tmp_path / "src"
    src.mkdir()
    (src / "first.bin").write_bytes(random.Random(5).randbytes(6000))
    (src / "sealed.txt").write_bytes(b"sealed text " * 900)
    archive = tmp_path / "a.zip"
    assert run(["zip", "-q", "-X", "-0", str(archive), "first.bin"], cwd=src).returncode == 0
    assert run(["zip", "-q", "-X", "-P", PASSWORD, str(archive), "sealed.txt"],
               cwd=src).returncode == 0
    data = archive.read_bytes()
    header = data.find(b"PK\x03\x04", 4)
    n, m = struct.unpack_from("<HH", data, header + 26)
    start = len(MARKER) + header + 30 + n + m  # in the set's stream
    for size in range(start - 2, start + 14):
        out = tmp_path / ("set%d" % size)
        build(archive, out, str(size))
        folders = disks(out)
        first = (folders[0] / "SETUP.ZIP").stat().st_size
        assert not start <= first < start + 12, size
        dest = tmp_path / ("dest%d" % size)
        done = extract(folders[0] / "SETUP.EXE", dest, folders)
        assert done.returncode == 0, (size, done.stderr)
        assert (dest / "sealed.txt").read_bytes() == b"sealed text " * 900


def test_labels_from_the_folders_decide_which_disk_is_which(source, tmp_path):
    """Folders given out of order are tried in turn until the label fits; a
    folder whose label is no disk label is taken for the disk of its place."""
    files, archive = source
    out = tmp_path / "set"
    build(archive, out, "1M")
    folders = disks(out)
    assert len(folders) >= 3
    shuffled = folders[1:] + folders[:1]
    dest = tmp_path / "dest"
    done = extract(folders[0] / "SETUP.EXE", dest, shuffled)
    assert done.returncode == 0, done.stderr
    assert_same_files(files, dest)

    (folders[1] / ".windows-label").write_text("MY BACKUP\n")
    dest2 = tmp_path / "dest2"
    done = extract(folders[0] / "SETUP.EXE", dest2, folders)
    assert done.returncode == 0, done.stderr
    assert "appears to be missing or has an incorrect label. Insert disk number 2. Ignore" \
        in done.stderr
    assert_same_files(files, dest2)


def test_missing_disks_end_the_run_with_status_2_or_are_asked_for(source, tmp_path):
    files, archive = source
    out = tmp_path / "set"
    build(archive, out, "1M")
    folders = disks(out)
    first = folders[0] / "SETUP.EXE"

    # Not on a terminal: nothing to ask, the disk question is cancelled.
    dest = tmp_path / "dest"
    done = qsfx("extract", first, "-d", dest, "--password", PASSWORD)
    assert done.returncode == 2
    assert "Please insert disk 2 in drive" in done.stderr
    assert "Unzip Aborted" in done.stderr

    # On a terminal the folder of each later disk is asked for.
    master, slave = pty.openpty()
    try:
        answers = "".join("%s\n" % f for f in folders[1:])
        os.write(master, answers.encode())
        dest2 = tmp_path / "dest2"
        done = qsfx("extract", first, "-d", dest2, "--password", PASSWORD, stdin=slave)
    finally:
        os.close(slave)
        os.close(master)
    assert done.returncode == 0, done.stderr
    assert done.stderr.count("folder of disk") == len(folders) - 1
    assert_same_files(files, dest2)

    # An empty answer gives up.
    master, slave = pty.openpty()
    try:
        os.write(master, b"\n")
        done = qsfx("extract", first, "-d", tmp_path / "dest3", "--password", PASSWORD,
                    stdin=slave)
    finally:
        os.close(slave)
        os.close(master)
    assert done.returncode == 2


@pytest.mark.parametrize("size,message", [
    ("100", "too small"),
    ("12X", "--span needs a volume size"),
    ("0", "--span needs a volume size"),
    ("5000000000", "--span needs a volume size"),
])
def test_unusable_span_sizes_are_refused(source, tmp_path, size, message):
    _, archive = source
    done = qsfx("build", archive, "-o", tmp_path / "SETUP.EXE", "--span", size)
    assert done.returncode == 2
    assert message in done.stderr
    assert not any(tmp_path.iterdir())


def test_first_volume_too_small_for_the_self_extractor_is_refused(source, tmp_path):
    _, archive = source
    done = qsfx("build", archive, "-o", tmp_path / "SETUP.EXE", "--span", "16K",
                "--first-volume-exe")
    assert done.returncode == 2
    assert "the first volume is the self-extractor" in done.stderr
