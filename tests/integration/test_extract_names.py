"""qsfx extract writes entry names natively as UTF-8 (the names on disk are
checked, not only the bytes), dates files from the exact UTC time of their
extra fields whatever the time zone, and refuses a name flagged as UTF-8
that is not well-formed, showing its bytes escaped."""

import os
import subprocess
import zipfile

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.environ.get("QSFX_BIN_DIR") or os.path.join(ROOT, "build", "bin")
QSFX = os.path.join(BIN, "qsfx")

pytestmark = pytest.mark.built(QSFX)

NAMES = ["plain.txt", "caf\u00e9.txt", "\u00fcber/Gr\u00fc\u00dfe.txt",
         "\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt", "smile\U0001F600.txt",
         "full\uff3cwidth.txt"]


def contents(name):
    return ("contents of %s\n" % name).encode("utf-8")


def make_tree(root, names):
    for name in names:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(contents(name))


def run(cmd, cwd=None, env=None):
    return subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=120,
                          env=dict(os.environ, **(env or {})))


def python_zip(src, archive, names):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name in names:
            z.write(src / name, name)


MAKERS = {
    "7-Zip": lambda src, archive, names: run(["7z", "a", "-tzip", str(archive)] + names, src),
    "bsdtar": lambda src, archive, names: run(["bsdtar", "--format", "zip", "-cf", str(archive)]
                                              + names, src),
    "Python zipfile": python_zip,
}


def names_on_disk(root):
    return sorted(p.relative_to(root).as_posix() for p in root.rglob("*") if p.is_file())


@pytest.mark.parametrize("maker", sorted(MAKERS))
def test_names_come_out_as_utf8(maker, tmp_path):
    src = tmp_path / "src"
    make_tree(src, NAMES)
    archive = tmp_path / "names.zip"
    MAKERS[maker](src, archive, list(NAMES))
    out = tmp_path / "out"
    done = run([QSFX, "extract", str(archive), "-d", str(out)])
    assert done.returncode == 0, done.stderr
    assert names_on_disk(out) == sorted(NAMES)
    for name in NAMES:
        assert (out / name).read_bytes() == contents(name), name
    # qsfx test names them readably.
    done = run([QSFX, "test", str(archive)])
    assert done.returncode == 0, done.stderr
    listed = done.stdout.decode("utf-8")
    for name in NAMES:
        assert name in listed, name


def test_exact_time_whatever_the_time_zone(tmp_path):
    """Made with TZ=UTC, extracted with TZ=Asia/Tokyo: the extended timestamp
    (bsdtar) and the NTFS time (7-Zip) give the file's own time; a DOS time
    alone is local time, so 22:13:20 comes out nine hours earlier in Tokyo
    than in UTC, as before."""
    src = tmp_path / "src"
    make_tree(src, ["t.txt"])
    when = 1700000000  # 2023-11-14 22:13:20 UTC
    os.utime(src / "t.txt", (when, when))
    commands = {"7-Zip": ["7z", "a", "-tzip"], "bsdtar": ["bsdtar", "--format", "zip", "-cf"]}
    for maker, command in commands.items():
        archive = tmp_path / (maker + ".zip")
        assert run(command + [str(archive), "t.txt"], src, env={"TZ": "UTC"}).returncode == 0
        out = tmp_path / ("out-" + maker)
        done = run([QSFX, "extract", str(archive), "-d", str(out)], env={"TZ": "Asia/Tokyo"})
        assert done.returncode == 0, done.stderr
        assert (out / "t.txt").stat().st_mtime == when, maker
    archive = tmp_path / "dos.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr(zipfile.ZipInfo("t.txt", (2023, 11, 14, 22, 13, 20)), b"x")
    out = tmp_path / "out-dos"
    done = run([QSFX, "extract", str(archive), "-d", str(out)], env={"TZ": "Asia/Tokyo"})
    assert done.returncode == 0, done.stderr
    assert (out / "t.txt").stat().st_mtime == when - 9 * 3600


def test_malformed_utf8_name_is_refused_with_its_bytes_escaped(tmp_path):
    """An overlong spelling of "../" under the UTF-8 flag."""
    archive = tmp_path / "evil.zip"
    evil = b"\xc0\xae\xc0\xae/\xc0\xae\xc0\xae/evil.txt"
    # A stand-in as long, which zipfile flags as UTF-8, is replaced afterwards.
    stand_in = "\u00e9\u00e9/\u00e9\u00e9/evil.txt"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr(zipfile.ZipInfo(stand_in, (2020, 1, 1, 0, 0, 0)), b"x")
    stand_in = stand_in.encode("utf-8")
    assert len(stand_in) == len(evil)
    data = archive.read_bytes()
    assert data.count(stand_in) == 2
    archive.write_bytes(data.replace(stand_in, evil))
    out = tmp_path / "out"
    done = run([QSFX, "extract", str(archive), "-d", str(out)])
    assert done.returncode == 2
    assert "Unsafe file name in archive: \\xC0\\xAE\\xC0\\xAE/" in done.stderr.decode("utf-8")
    assert not (tmp_path / "evil.txt").exists() and names_on_disk(out) == []
