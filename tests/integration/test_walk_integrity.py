"""qsfx extract and qsfx test over crafted archives (tests/support/crafted_zips.py): the walk
holds every record to its sizes and to the central directory, hostile data never write an
unlisted file or replace a good one, and the destination's links, special files and a full
disk are handled without writing outside it."""

import os
import stat
import subprocess
import sys
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

import crafted_zips as cz  # noqa: E402

# The programs of one configuration: QSFX_BIN_DIR (CTest sets it), else build/bin.
BIN = os.environ.get("QSFX_BIN_DIR") or os.path.join(ROOT, "build", "bin")
QSFX = os.path.join(BIN, "qsfx")
TIMEOUT = 30  # seconds; a run that takes longer hangs
OLD_TIME = time.mktime((2001, 2, 3, 4, 5, 6, 0, 0, -1))

pytestmark = pytest.mark.built(QSFX)


def qsfx(*args, cwd=None):
    """Runs qsfx (bytes out); a run that does not end in time fails the test as a hang."""
    argv = [QSFX] + [str(a) for a in args]
    try:
        done = subprocess.run(argv, capture_output=True, cwd=cwd, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        pytest.fail("qsfx %s did not end within %d s" % (" ".join(argv[1:]), TIMEOUT))
    # Names and messages are escaped: no control character but the line end, ever.
    for stream, name in ((done.stdout, "stdout"), (done.stderr, "stderr")):
        raw = sorted({b for b in stream if b < 0x20 and b != 0x0A})
        assert not raw, "raw control characters %r on %s: %r" % (raw, name, stream)
    return done


def place_existing(dest, name):
    path = os.path.join(dest, name)
    with open(path, "wb") as f:
        f.write(cz.EXISTING_CONTENT)
    os.utime(path, (OLD_TIME, OLD_TIME))
    return os.stat(path)


def completing(case):
    return [r for r in case.results if r.status == 0]


# ---- the table ----------------------------------------------------------------


def extract_runs():
    for case in cz.CASES:
        yield pytest.param(case, False, id=case.id)
        if case.existing:
            yield pytest.param(case, True, id=case.id + ", good file there before")


@pytest.mark.parametrize("case,with_existing", extract_runs())
def test_extract_crafted_archive(case, with_existing, tmp_path):
    archive = tmp_path / "crafted.zip"
    archive.write_bytes(case.archive)
    dest = tmp_path / "out"
    dest.mkdir()
    args = ["extract", archive, "-d", dest]
    if with_existing:
        before = place_existing(dest, case.existing)
        args.append("--overwrite")
    if case.password:
        args += ["--password", case.password]

    r = qsfx(*args)

    files, folders = cz.listing(dest)
    problem = case.judge(r.returncode, r.stderr.decode("latin-1"),
                         target_path=lambda name: "%s/%s" % (dest, name),
                         archive_path=os.path.realpath(archive), files=files, folders=folders,
                         prefix="qsfx: ", had_existing=with_existing)
    assert problem is None, problem
    unlisted = [n for n in files if n not in case.listed and n != case.existing]
    assert not unlisted, "files the directory does not list: %r" % unlisted
    assert sorted(os.listdir(tmp_path)) == ["crafted.zip", "out"]
    if r.returncode == 0:
        written = completing(case)[0].files
        assert b"%d file(s) unzipped successfully" % len(written) in r.stdout
        for name in written:  # dated as their entries, after taking their names
            assert time.localtime(os.stat(dest / name).st_mtime)[:6] == cz.DATE_TIME, name
    if with_existing and files.get(case.existing) == cz.EXISTING_CONTENT:
        after = os.stat(dest / case.existing)
        assert (after.st_mtime, after.st_ino) == (before.st_mtime, before.st_ino)


@pytest.mark.parametrize("case", cz.CASES, ids=cz.CASE_IDS)
def test_test_command_on_crafted_archive(case, tmp_path):
    archive = tmp_path / "crafted.zip"
    archive.write_bytes(case.archive)
    work = tmp_path / "work"
    work.mkdir()
    args = ["test", archive] + (["--password", case.password] if case.password else [])

    r = qsfx(*args, cwd=work)

    problem = case.judge(r.returncode, r.stderr.decode("latin-1"),
                         target_path=lambda name: "./" + name,
                         archive_path=os.path.realpath(archive), prefix="qsfx: ")
    assert problem is None, problem
    assert os.listdir(work) == []
    if r.returncode == 0:
        tested = [line.split(b"testing: ", 1)[1].decode("latin-1")
                  for line in r.stdout.splitlines() if b"testing: " in line]
        assert sorted(tested) == sorted(completing(case)[0].files)
        assert r.stdout.rstrip().endswith(b"%d file(s) OK" % len(tested))


# ---- links and special files in the destination ------------------------------------


def two_entry_zip(path, name="x.txt", data=b"new content\n"):
    z = cz.ZipWriter()
    z.add(*cz.stored(name, data))
    z.add(*cz.stored("after.txt", b"after\n"))
    path.write_bytes(z.finish().archive)
    return path


def link_message_for(dest, name):
    """Message 46 for the target path of NAME or for one of its folders in DEST."""
    parts = name.split("/")
    return ["qsfx: " + cz.MSG_LINK_IN_THE_WAY % "/".join([str(dest)] + parts[:i])
            for i in range(len(parts), 0, -1)]


def snapshot(folder):
    """Everything under FOLDER, with each entry's mtime."""
    files, folders = cz.listing(folder)
    times = {}
    for name in list(files) + list(folders):
        times[name] = os.lstat(os.path.join(folder, name)).st_mtime_ns
    return files, folders, times


LINK_CASES = [
    # (id, entry name, what the destination holds, options)
    ("folder link", "a/x.txt", "a -> outside folder", []),
    ("file link", "x.txt", "x.txt -> outside file", []),
    ("file link, overwrite", "x.txt", "x.txt -> outside file", ["--overwrite"]),
    ("dangling link", "x.txt", "x.txt -> missing outside file", []),
    ("dangling link, overwrite", "x.txt", "x.txt -> missing outside file", ["--overwrite"]),
]


@pytest.mark.parametrize("name,setup,options", [c[1:] for c in LINK_CASES],
                         ids=[c[0] for c in LINK_CASES])
def test_links_in_the_destination_are_never_followed(name, setup, options, tmp_path):
    outside = tmp_path / "outside"
    (outside / "folder").mkdir(parents=True)
    (outside / "x.txt").write_bytes(b"outside file\n")
    os.utime(outside / "x.txt", (OLD_TIME, OLD_TIME))
    dest = tmp_path / "dest"
    dest.mkdir()
    if setup == "a -> outside folder":
        os.symlink(outside / "folder", dest / "a")
    elif setup == "x.txt -> outside file":
        os.symlink(outside / "x.txt", dest / "x.txt")
    else:
        os.symlink(outside / "missing.txt", dest / "x.txt")
    archive = two_entry_zip(tmp_path / "l.zip", name)
    outside_before = snapshot(outside)
    dest_before = cz.listing(dest)

    r = qsfx("extract", archive, "-d", dest, *options)

    assert r.returncode == 2, r.stderr
    stderr = r.stderr.decode("latin-1")
    assert any(m in stderr for m in link_message_for(dest, name)), stderr
    assert snapshot(outside) == outside_before
    assert cz.listing(dest) == dest_before  # the link is left as it was, nothing else written


def test_a_hard_link_at_the_target_is_replaced_not_written_through(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    shared = outside / "shared.txt"
    shared.write_bytes(b"outside file\n")
    os.utime(shared, (OLD_TIME, OLD_TIME))
    dest = tmp_path / "dest"
    dest.mkdir()
    os.link(shared, dest / "x.txt")
    archive = two_entry_zip(tmp_path / "h.zip")

    r = qsfx("extract", archive, "-d", dest, "--overwrite")

    assert r.returncode == 0, r.stderr
    assert shared.read_bytes() == b"outside file\n"
    assert os.stat(shared).st_mtime == OLD_TIME
    assert (dest / "x.txt").read_bytes() == b"new content\n"
    assert os.stat(dest / "x.txt").st_ino != os.stat(shared).st_ino
    assert cz.listing(dest)[0] == {"x.txt": b"new content\n", "after.txt": b"after\n"}


def test_a_fifo_at_the_target_is_refused_without_blocking(tmp_path):
    dest = tmp_path / "dest"
    dest.mkdir()
    os.mkfifo(dest / "x.txt")
    archive = two_entry_zip(tmp_path / "f.zip")

    r = qsfx("extract", archive, "-d", dest, "--overwrite")  # fails the test if it blocks

    assert r.returncode == 2
    assert ("qsfx: " + cz.MSG_LINK_IN_THE_WAY % (dest / "x.txt")) in r.stderr.decode("latin-1")
    assert stat.S_ISFIFO(os.lstat(dest / "x.txt").st_mode)
    assert sorted(os.listdir(dest)) == ["x.txt"]


# ---- a full disk ------------------------------------------------------------------


@pytest.fixture
def small_disk(tmp_path):
    """A 64 KiB tmpfs mounted for the test (root only)."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs to fill needs root")
    mount_point = tmp_path / "disk"
    mount_point.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(mount_point)],
                          capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: %s" % done.stderr.strip())
    try:
        yield mount_point
    finally:
        subprocess.run(["umount", str(mount_point)], capture_output=True, timeout=30)


def test_a_full_disk_names_the_reason_and_keeps_the_existing_file(small_disk, tmp_path):
    archive = tmp_path / "big.zip"
    z = cz.ZipWriter()
    z.add(*cz.deflated("big.bin", bytes(1 << 20)))  # 1 MiB on a 64 KiB disk
    z.add(*cz.stored("after.txt", b"after\n"))
    archive.write_bytes(z.finish().archive)
    before = place_existing(small_disk, "big.bin")

    r = qsfx("extract", archive, "-d", small_disk, "--overwrite")

    assert r.returncode == 2
    stderr = r.stderr.decode("latin-1")
    assert "qsfx: Error writing to %s/big.bin" % small_disk in stderr
    assert "No space left on device" in stderr
    assert cz.listing(small_disk) == ({"big.bin": cz.EXISTING_CONTENT}, set())
    after = os.stat(small_disk / "big.bin")
    assert (after.st_mtime, after.st_ino) == (before.st_mtime, before.st_ino)
