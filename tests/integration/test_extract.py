"""qsfx extract and qsfx test on archives made by real tools at test time:
every file byte-identical with its DOS date and time, the questions answered
from the command line, and hostile names refused with nothing written
outside the destination."""

import io
import os
import random
import shutil
import subprocess
import time
import zipfile

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The programs of one configuration: QSFX_BIN_DIR (CTest sets it), else build/bin.
BIN = os.environ.get("QSFX_BIN_DIR") or os.path.join(ROOT, "build", "bin")
QSFX = os.path.join(BIN, "qsfx")
STUB = os.path.join(BIN, "qsfx-stub.exe")
PASSWORD = "Quill-42"

pytestmark = pytest.mark.built(QSFX)


def qsfx(*args, cwd=None):
    return subprocess.run([QSFX, *args], capture_output=True, text=True, cwd=cwd, timeout=300)


def make_tree(base):
    """A small tree: text, binary, empty, exact-buffer sizes, a larger file,
    nested and empty folders, a name with blanks. Times on even seconds."""
    rng = random.Random(1234)
    files = {
        "readme.txt": b"hello, world\n" * 50,
        "data/random.bin": bytes(rng.getrandbits(8) for _ in range(70000)),
        "data/empty.txt": b"",
        "data/exact2048.bin": bytes(range(256)) * 8,
        "data/deep/er/nested file.txt": b"nested\n",
        "big/log.txt": b"".join(b"%08d some log line with words %d\n" % (i, i % 97)
                                for i in range(60000)),
    }
    for i, (name, data) in enumerate(sorted(files.items())):
        path = os.path.join(base, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        stamp = time.mktime((2021, 3 + i, 10 + i, 8 + i, 30, 2 * i, 0, 0, -1))
        os.utime(path, (stamp, stamp))
    os.makedirs(os.path.join(base, "empty_folder"), exist_ok=True)
    return files


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    base = tmp_path_factory.mktemp("tree")
    src = base / "src"
    src.mkdir()
    files = make_tree(str(src))
    return str(src), files


def zipfile_unseekable(path, src, method):
    """Python's zipfile writing to a stream it cannot seek: descriptors."""

    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f

        def writable(self):
            return True

        def write(self, b):
            return self.f.write(b)

        def seekable(self):
            return False

    with open(path, "wb") as raw:
        with zipfile.ZipFile(Unseekable(raw), "w", compression=method) as z:
            add_tree(z, src)


def add_tree(z, src):
    for folder, dirs, names in sorted(os.walk(src)):
        dirs.sort()
        rel = os.path.relpath(folder, src)
        if rel != ".":
            z.write(folder, rel + "/")
        for n in sorted(names):
            full = os.path.join(folder, n)
            z.write(full, os.path.relpath(full, src))


def make_archive(kind, src, out):
    """Builds `out` from the folder `src` with the tool named by `kind`;
    returns the password the archive needs (or None)."""
    run = lambda cmd, **kw: subprocess.run(cmd, check=True, capture_output=True, **kw)
    if kind == "zip-0":
        run(["zip", "-r", "-0", out, "."], cwd=src)
    elif kind == "zip-9":
        run(["zip", "-r", "-9", out, "."], cwd=src)
    elif kind == "zip-encrypted":
        run(["zip", "-r", "-e", "-P", PASSWORD, out, "."], cwd=src)
        return PASSWORD
    elif kind == "zip-pipe":
        run(["sh", "-c", "zip -r - . | cat > '%s'" % out], cwd=src)
    elif kind == "7z-mx9":
        run(["7z", "a", "-tzip", "-mx=9", out, "."], cwd=src)
    elif kind == "7z-zipcrypto":
        run(["7z", "a", "-tzip", "-p" + PASSWORD, "-mem=ZipCrypto", out, "."], cwd=src)
        return PASSWORD
    elif kind == "python-stored":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            add_tree(z, src)
    elif kind == "python-deflated":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            add_tree(z, src)
    elif kind == "python-unseekable-deflated":
        zipfile_unseekable(out, src, zipfile.ZIP_DEFLATED)
    elif kind == "python-unseekable-stored":
        zipfile_unseekable(out, src, zipfile.ZIP_STORED)
    elif kind == "bsdtar":
        run(["bsdtar", "--format", "zip", "-cf", out, "."], cwd=src)
    elif kind == "self-extractor":
        plain = out + ".zip"
        run(["zip", "-r", "-9", plain, "."], cwd=src)
        run([QSFX, "build", plain, "-o", out])
    else:
        raise ValueError(kind)
    return None


KINDS = ["zip-0", "zip-9", "zip-encrypted", "zip-pipe", "7z-mx9", "7z-zipcrypto",
         "python-stored", "python-deflated", "python-unseekable-deflated",
         "python-unseekable-stored", "bsdtar", "self-extractor"]


@pytest.mark.parametrize("kind", KINDS)
def test_tools_archives_extract_identically_with_dates(kind, tree, tmp_path):
    src, files = tree
    archive = str(tmp_path / ("archive." + ("exe" if kind == "self-extractor" else "zip")))
    password = make_archive(kind, src, archive)
    extra = ["--password", password] if password else []
    dest = tmp_path / "out" / "nested"  # created by the command
    r = qsfx("extract", archive, "-d", str(dest), *extra)
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    listing = archive + ".zip" if kind == "self-extractor" else archive
    with zipfile.ZipFile(listing) as z:
        infos = [i for i in z.infolist() if not i.is_dir()]
        if password:
            z.setpassword(password.encode())
        assert "%d file(s) unzipped successfully" % len(infos) in r.stdout
        for info in infos:
            name = info.filename[2:] if info.filename.startswith("./") else info.filename
            path = dest / name
            assert path.read_bytes() == z.read(info), name
            assert path.read_bytes() == files[name]
            want = time.mktime(info.date_time + (0, 0, -1))
            assert path.stat().st_mtime == want, (name, info.date_time)
    assert (dest / "empty_folder").is_dir()  # from its folder entry

    # qsfx test walks the same archive, checks every CRC, writes nothing.
    before = sorted(os.listdir(tmp_path))
    r = qsfx("test", archive, *extra, cwd=str(tmp_path))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip().endswith("%d file(s) OK" % len(infos))
    assert sorted(os.listdir(tmp_path)) == before


def small_zip(path, entries, method=zipfile.ZIP_STORED):
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, (2022, 6, 1, 12, 0, 0)), data)


def test_existing_files_cancel_skip_or_overwrite(tmp_path):
    archive = str(tmp_path / "a.zip")
    small_zip(archive, [("x/one.txt", b"new one"), ("two.txt", b"new two")])
    dest = tmp_path / "dest"
    (dest / "x").mkdir(parents=True)
    (dest / "x" / "one.txt").write_bytes(b"old")

    r = qsfx("extract", archive, "-d", str(dest))
    assert r.returncode == 1
    assert "File %s/x/one.txt already exists.  Overwrite file?" % dest in r.stderr
    assert "Unzip Aborted" in r.stderr
    assert (dest / "x" / "one.txt").read_bytes() == b"old"
    assert not (dest / "two.txt").exists()

    r = qsfx("extract", archive, "-d", str(dest), "--skip-existing")
    assert r.returncode == 0, r.stderr
    assert (dest / "x" / "one.txt").read_bytes() == b"old"
    assert (dest / "two.txt").read_bytes() == b"new two"

    r = qsfx("extract", archive, "-d", str(dest), "--overwrite")
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    assert (dest / "x" / "one.txt").read_bytes() == b"new one"


@pytest.mark.parametrize("case", ["no password", "wrong password", "bad crc", "truncated"])
def test_errors_exit_2_with_the_stub_message(case, tmp_path):
    archive = str(tmp_path / "e.zip")
    data = b"payload " * 1000
    if case in ("no password", "wrong password"):
        src = tmp_path / "src"
        src.mkdir()
        (src / "secret.txt").write_bytes(data)
        subprocess.run(["zip", "-q", "-e", "-P", "right", archive, "secret.txt"], cwd=src,
                       check=True)
    else:
        small_zip(archive, [("first.txt", b"fine"), ("secret.txt", data)])
        raw = bytearray(open(archive, "rb").read())
        if case == "bad crc":
            at = raw.index(b"payload")
            raw[at] ^= 0x20
        else:
            del raw[raw.index(b"PK\x01\x02"):]
        open(archive, "wb").write(bytes(raw))
    extra = {"no password": [], "wrong password": ["--password", "wrong"]}.get(case, [])
    dest = tmp_path / "out"
    r = qsfx("extract", archive, "-d", str(dest), *extra)
    assert r.returncode == 2
    real = os.path.realpath(archive)
    expected = {
        "no password": "No password specified",
        "wrong password": "Incorrect password specified",
        "bad crc": "ZIP damaged: file %s/secret.txt: Bad CRC " % dest,
        "truncated": "ZIP damaged: %s does not match the archive's directory" % real,
    }[case]
    assert expected in r.stderr
    # Nothing is left under the name, and no temporary file either.
    assert not (dest / "secret.txt").exists()
    assert not list(dest.rglob(".qsfx-*"))
    r = qsfx("test", archive, *extra)
    assert r.returncode == 2
    assert expected.replace(str(dest), ".") in r.stderr


HOSTILE = [
    "../escape.txt",
    "sub/../../escape.txt",
    "..\\escape.txt",
    "C:escape.txt",
    "C:\\escape.txt",
    "//server/share/escape.txt",
    "\\\\server\\share\\escape.txt",
    "CON",
    "dir/aux.txt",
    "Lpt1.log",
    "ok/../../../",
    "file.txt:stream",
]


@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_names_are_refused_and_nothing_leaves_the_destination(name, tmp_path):
    archive = str(tmp_path / "h.zip")
    small_zip(archive, [("first.txt", b"fine"), (name, b"payload"), ("last.txt", b"late")])
    outer = tmp_path / "outer"
    dest = outer / "dest"
    dest.mkdir(parents=True)
    r = qsfx("extract", archive, "-d", str(dest), "--overwrite")
    assert r.returncode == 2
    assert "Unsafe file name in archive: %s - unzip operation cancelled." % name.replace(
        "\\", "/") in r.stderr
    assert sorted(os.listdir(outer)) == ["dest"]
    # Every listed name is checked before the first file is written.
    assert os.listdir(dest) == []
    assert not os.path.exists(str(tmp_path / "escape.txt"))


def test_plain_zip_with_leading_junk_is_refused_cleanly(tmp_path):
    archive = tmp_path / "j.zip"
    small_zip(str(archive), [("a.txt", b"a")])
    archive.write_bytes(b"garbage!" + archive.read_bytes())
    r = qsfx("extract", str(archive), "-d", str(tmp_path / "o"))
    assert r.returncode == 2
    assert "Invalid ZIP header.  Possible cause: file transfer error." in r.stderr


def test_usage_errors(tmp_path):
    assert qsfx("extract").returncode == 2
    assert qsfx("extract", "x.zip", "--overwrite", "--skip-existing").returncode == 2
    r = qsfx("extract", str(tmp_path / "missing.zip"))
    assert r.returncode == 2 and "cannot open" in r.stderr


@pytest.fixture
def small_disk(tmp_path):
    """A 256 KiB file system of its own (tmpfs), where root may mount one."""
    mount = tmp_path / "disk"
    mount.mkdir()
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(mount)],
                       capture_output=True)
    if r.returncode != 0:
        pytest.skip("cannot mount a small tmpfs here: %s" % r.stderr.decode().strip())
    yield mount
    subprocess.run(["umount", str(mount)], check=True)


@pytest.mark.parametrize("size", [300000, 700000])
def test_full_disk_keeps_the_old_file_and_names_the_reason(size, small_disk, tmp_path):
    # The disk fills in the middle of the file (or at its last write): the
    # message names the file and the system's reason, the file it was to
    # replace stays as it was, and no temporary file is left.
    archive = str(tmp_path / "f.zip")
    small_zip(archive, [("big.bin", os.urandom(size)), ("never.txt", b"x")])
    (small_disk / "big.bin").write_bytes(b"the good copy")
    r = qsfx("extract", archive, "-d", str(small_disk), "--overwrite")
    assert r.returncode == 2
    assert ("Error writing to %s/big.bin.  Possible cause: disk full. (No space left on device)"
            % small_disk) in r.stderr
    assert sorted(os.listdir(small_disk)) == ["big.bin"]
    assert (small_disk / "big.bin").read_bytes() == b"the good copy"
