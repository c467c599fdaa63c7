"""How qsfx build compresses a folder: the same bytes for any number of
threads, incompressible files stored and text deflated, big files deflated in
pieces that join into one stream (QSFX_BIG_FILE_BYTES makes small files big
here), --best never larger than the default, and files that grow or shrink
while they are read refused. Every archive is checked by `qsfx test`, Info-ZIP's
unzip and 7-Zip, and extracted by `qsfx extract`."""

import os
import random
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# The programs of one configuration: QSFX_BIN_DIR (CTest sets it), else build/bin.
BIN = Path(os.environ.get("QSFX_BIN_DIR") or ROOT / "build" / "bin")
QSFX = BIN / "qsfx"

pytestmark = pytest.mark.built(QSFX)

# Files above this many bytes take the big files' path in the tests that set it.
BIG = 64 * 1024


def run(*args, env=None, check=False):
    full = dict(os.environ, **(env or {}))
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, env=full)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result


def text_bytes(size, seed):
    """Words in random order: text that deflates to well under half."""
    rng = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"archive", b"folder", b"entry", b"stream"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


@pytest.fixture(scope="module")
def mixed(tmp_path_factory):
    """Text and random files of all sizes around the sample's and the big
    files' bounds, an empty file, folders; one big file mixes text and random
    bytes so that its pieces differ."""
    root = tmp_path_factory.mktemp("mixed") / "payload"
    (root / "docs" / "deep").mkdir(parents=True)
    (root / "empty-folder").mkdir()
    rng = random.Random(7)
    (root / "docs" / "readme.txt").write_bytes(text_bytes(5000, 1))
    (root / "docs" / "deep" / "tiny.bin").write_bytes(rng.randbytes(100))
    (root / "docs" / "manual.txt").write_bytes(text_bytes(700_000, 2))
    (root / "empty.txt").write_bytes(b"")
    (root / "noise-small.bin").write_bytes(os.urandom(20_000))
    (root / "noise-large.bin").write_bytes(os.urandom(600_000))
    (root / "mixed-large.bin").write_bytes(text_bytes(300_000, 3) + rng.randbytes(200_000)
                                           + text_bytes(333_333, 4))
    (root / "window.bin").write_bytes(text_bytes(BIG + 1, 5))  # one byte over, at BIG
    for i in range(40):
        (root / "many" / f"f{i:02}.txt").parent.mkdir(exist_ok=True)
        (root / "many" / f"f{i:02}.txt").write_bytes(text_bytes(rng.randrange(1, 30_000), 100 + i))
    return root


def check_archive(exe, tree, tmp_path):
    """qsfx test, unzip -t and 7z t accept it; qsfx extract gives back the tree."""
    tested = run(QSFX, "test", exe)
    assert tested.returncode == 0, tested.stdout + tested.stderr
    unzip = run("unzip", "-t", exe)
    assert unzip.returncode == 0 and "No errors detected" in unzip.stdout, unzip.stdout
    seven = run("7z", "t", "-tzip", exe)
    assert seven.returncode == 0 and "Everything is Ok" in seven.stdout, seven.stdout
    out = tmp_path / ("out-" + exe.stem)
    run(QSFX, "extract", exe, "-d", out, check=True)
    files = sorted(p.relative_to(tree) for p in tree.rglob("*") if p.is_file())
    assert files == sorted(p.relative_to(out) for p in out.rglob("*") if p.is_file())
    for name in files:
        assert (out / name).read_bytes() == (tree / name).read_bytes(), name
    shutil.rmtree(out)


def methods(exe):
    with zipfile.ZipFile(exe) as z:
        return {i.filename: i.compress_type for i in z.infolist() if not i.is_dir()}


@pytest.mark.parametrize("big", [None, BIG], ids=["whole-files", "big-files-in-pieces"])
def test_same_bytes_for_any_number_of_threads(mixed, fixture_stub, tmp_path, big):
    env = {"QSFX_BIG_FILE_BYTES": str(big)} if big else {}
    built = {}
    for jobs in ("1", "2", "4"):
        exe = tmp_path / f"j{jobs}.exe"
        run(QSFX, "build", mixed, "-o", exe, "--stub", fixture_stub, "-j", jobs, env=env,
            check=True)
        built[jobs] = exe.read_bytes()
    assert built["1"] == built["2"] == built["4"]
    exe = tmp_path / "j4.exe"
    check_archive(exe, mixed, tmp_path)
    found = methods(exe)
    assert found["noise-small.bin"] == found["noise-large.bin"] == zipfile.ZIP_STORED
    assert found["docs/deep/tiny.bin"] == found["empty.txt"] == zipfile.ZIP_STORED
    for name in ("docs/readme.txt", "docs/manual.txt", "mixed-large.bin", "window.bin",
                 "many/f00.txt"):
        assert found[name] == zipfile.ZIP_DEFLATED, name


def test_pieces_cost_next_to_nothing(mixed, fixture_stub, tmp_path):
    """A text file deflated in 16 KiB pieces, each primed with the bytes
    before it, is within 1% of the file deflated in one go."""
    sizes = {}
    for big in (None, BIG):
        exe = tmp_path / f"{big}.exe"
        env = {"QSFX_BIG_FILE_BYTES": str(big)} if big else {}
        run(QSFX, "build", mixed / "docs", "-o", exe, "--stub", fixture_stub, env=env, check=True)
        with zipfile.ZipFile(exe) as z:
            sizes[big] = z.getinfo("manual.txt").compress_size
    assert sizes[BIG] <= sizes[None] * 1.01, sizes


def test_best_is_not_larger(mixed, fixture_stub, tmp_path):
    sizes = {}
    for option in ([], ["--best"]):
        exe = tmp_path / ("best.exe" if option else "default.exe")
        run(QSFX, "build", mixed, "-o", exe, "--stub", fixture_stub, *option, check=True)
        with zipfile.ZipFile(exe) as z:
            sizes[bool(option)] = sum(i.compress_size for i in z.infolist())
    assert sizes[True] <= sizes[False], sizes
    check_archive(tmp_path / "best.exe", mixed, tmp_path)


def test_big_random_file_is_stored_in_pieces(fixture_stub, tmp_path):
    """A big file the sample finds incompressible is stored, piece by piece,
    and reads back whole."""
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "noise.bin").write_bytes(os.urandom(5 * BIG + 123))
    exe = tmp_path / "noise.exe"
    run(QSFX, "build", tree, "-o", exe, "--stub", fixture_stub, "-j", "3",
        env={"QSFX_BIG_FILE_BYTES": str(BIG)}, check=True)
    assert methods(exe) == {"noise.bin": zipfile.ZIP_STORED}
    check_archive(exe, tree, tmp_path)


@pytest.mark.parametrize("option", ["-j0", "--jobs=x", "--jobs=257", "-j"])
def test_wrong_thread_counts(option, mixed, fixture_stub, tmp_path):
    result = run(QSFX, "build", mixed, "-o", tmp_path / "x.exe", "--stub", fixture_stub, option)
    assert result.returncode == 2
    assert "--jobs needs a number" in result.stderr or "needs a value" in result.stderr
    assert not (tmp_path / "x.exe").exists()


# Reading a file named CHANGE_NAME changes it first, once: it grows by 4 KiB
# or is cut to half its size (CHANGE_MODE).
CHANGE_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int changed;

static void change(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  const char* name = getenv("CHANGE_NAME");
  if (n <= 0 || !name || __atomic_exchange_n(&changed, 1, __ATOMIC_SEQ_CST)) return;
  path[n] = 0;
  size_t len = strlen(path), want = strlen(name);
  if (len < want || strcmp(path + len - want, name) != 0) {
    changed = 0;
    return;
  }
  struct stat st;
  fstat(fd, &st);
  int out = open(path, O_WRONLY | O_APPEND);
  if (strcmp(getenv("CHANGE_MODE"), "grow") == 0) {
    static char more[4096];
    if (write(out, more, sizeof more) != (ssize_t)sizeof more) abort();
  } else if (ftruncate(out, st.st_size / 2) != 0) {
    abort();
  }
  close(out);
}

ssize_t read(int fd, void* buf, size_t count) {
  change(fd);
  return ((ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read"))(fd, buf, count);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  change(fd);
  return ((ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread"))(fd, buf, count,
                                                                           offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  return pread(fd, buf, count, offset);
}
"""


@pytest.fixture(scope="module")
def change_shim(tmp_path_factory):
    assert shutil.which("gcc"), "gcc missing (scripts/install-deps.sh installs it)"
    folder = tmp_path_factory.mktemp("shim")
    (folder / "change.c").write_text(CHANGE_SHIM)
    run("gcc", "-shared", "-fPIC", "-O1", "-o", folder / "change.so", folder / "change.c", "-ldl",
        check=True)
    return folder / "change.so"


@pytest.mark.parametrize("mode", ["grow", "shrink"])
@pytest.mark.parametrize("big", [None, BIG], ids=["whole-file", "big-file"])
def test_file_changing_while_read_is_refused(mode, big, change_shim, fixture_stub, tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "a.txt").write_bytes(text_bytes(10_000, 1))
    (tree / "changing.txt").write_bytes(text_bytes(6 * BIG, 2))
    exe = tmp_path / "x.exe"
    env = {"LD_PRELOAD": str(change_shim), "CHANGE_NAME": "/changing.txt", "CHANGE_MODE": mode,
           "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")}
    if big:
        env["QSFX_BIG_FILE_BYTES"] = str(big)
    result = run(QSFX, "build", tree, "-o", exe, "--stub", fixture_stub, "-j", "2", env=env)
    assert result.returncode == 2, result.stdout + result.stderr
    assert "changing.txt' changed while it was being read" in result.stderr
    assert not exe.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["tree"]
