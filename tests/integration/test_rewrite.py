"""qsfx build rewrites its input where a self-extractor needs it: archives from Info-ZIP zip
(a UTF-8 name in a UTF-8 locale; Zip64 records for input from a pipe), 7-Zip, bsdtar, Python's
zipfile and crafted DOS-host archives come out with every name as UTF-8 and flag bit 11, read
back by Python's zipfile, `qsfx verify` and `qsfx extract`; an archive that truly needs Zip64
is refused naming the limit; a self-extractor is taken as input, its texts and flags kept
unless options change them."""

import os
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("QSFX_BIN_DIR") or ROOT / "build" / "bin")
QSFX = BIN / "qsfx"
sys.path.insert(0, str(ROOT / "tests" / "support"))
import crafted_zips as cz  # noqa: E402

pytestmark = pytest.mark.built(QSFX)

UTF8_ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
CAFE = "café.txt"
DATA = b"caf\xc3\xa9 au lait\n" * 20


def run(*args, cwd=None, check=False, env=None):
    result = subprocess.run([str(a) for a in args], capture_output=True, cwd=cwd, env=env)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout!r}\n"
                             f"{result.stderr.decode(errors='replace')}")
    return result


@pytest.fixture(scope="session")
def stub(fixture_stub):
    return fixture_stub


def piped(command, cwd, out, stdin=None):
    """The archive `command` writes to a pipe (it cannot seek back)."""
    with open(out, "wb") as f:
        writer = subprocess.Popen(command, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                                  env=UTF8_ENV)
        shutil.copyfileobj(writer.stdout, f)
        assert writer.wait() == 0, command


def dos_archive(entries, out, made_by=0x0014):
    """Stored entries whose names are given as stored bytes, from host `made_by >> 8`, with
    optional extra fields: (stored name, data, extra)."""
    w = cz.ZipWriter()
    for name, data, extra in entries:
        fields, payload = cz.stored(name, data)
        w.add(cz.replace(fields, extra=extra), payload)
    built = bytearray(w.finish().archive)
    # central_header writes version made by 20 (host 0); set the host asked for.
    at = built.find(struct.pack("<I", cz.CENTRAL_SIGNATURE))
    while at >= 0:
        struct.pack_into("<H", built, at + 4, made_by)
        at = built.find(struct.pack("<I", cz.CENTRAL_SIGNATURE), at + 4)
    Path(out).write_bytes(bytes(built))


def unicode_path(stored, utf8):
    body = b"\x01" + struct.pack("<I", zlib.crc32(stored) & 0xFFFFFFFF) + utf8.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body


def extra_ids(extra):
    ids, at = set(), 0
    while at + 4 <= len(extra):
        field, size = struct.unpack_from("<HH", extra, at)
        ids.add(field)
        at += 4 + size
    return ids


def source_tree(tmp_path):
    tree = tmp_path / "tree"
    (tree / "dossier").mkdir(parents=True)
    (tree / CAFE).write_bytes(DATA)
    (tree / "dossier" / "naïve.txt").write_bytes(b"plain\n")
    return tree


def python_zip(tree, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name in (CAFE, "dossier/naïve.txt"):
            z.write(tree / name, name)


TREE_FILES = {CAFE: DATA, "dossier/naïve.txt": b"plain\n"}

# name -> (make(tree, tmp, out), expected {name: data}, extra build options)
INPUTS = {
    "info-zip, UTF-8 locale": (
        lambda t, d, o: run("zip", "-q", "-r", o, CAFE, "dossier", cwd=t, env=UTF8_ENV,
                            check=True), TREE_FILES, []),
    "info-zip from stdin (Zip64 that fits)": (
        lambda t, d, o: run("sh", "-c", f"cat '{CAFE}' | zip -q '{o}' -", cwd=t, check=True),
        {"-": DATA}, []),
    "info-zip from stdin to a pipe (Zip64 descriptors)": (
        lambda t, d, o: piped(["zip", "-q", "-", "-"], t, o, stdin=open(t / CAFE, "rb")),
        {"-": DATA}, []),
    "7z": (lambda t, d, o: run("7z", "a", "-tzip", o, CAFE, "dossier", cwd=t, env=UTF8_ENV,
                               check=True), TREE_FILES, []),
    "bsdtar": (lambda t, d, o: run("bsdtar", "-c", "--format", "zip", "-f", o, CAFE, "dossier",
                                   cwd=t, env=UTF8_ENV, check=True), TREE_FILES, []),
    "python zipfile": (lambda t, d, o: python_zip(t, o), TREE_FILES, []),
    "DOS host, code page 437": (
        lambda t, d, o: dos_archive([("caf\x82.txt".encode("latin-1"), DATA, b""),
                                     (b"ASCII.TXT", b"ascii\n", b"")], o),
        {CAFE: DATA, "ASCII.TXT": b"ascii\n"}, []),
    "DOS host with Unicode Path fields": (
        lambda t, d, o: dos_archive([(b"caf?.txt", DATA, unicode_path(b"caf?.txt", "café€.txt"))],
                                    o),
        {"café€.txt": DATA}, []),
    "Windows NTFS host, --oem-codepage 850": (
        lambda t, d, o: dos_archive([(b"\x9bre.txt", DATA, b"")], o, made_by=0x0B14),
        {"øre.txt": DATA}, ["--oem-codepage", "850"]),
}


@pytest.mark.parametrize("kind", sorted(INPUTS))
def test_names_come_out_as_utf8(kind, stub, tmp_path):
    make, expected, options = INPUTS[kind]
    tree = source_tree(tmp_path)
    archive = tmp_path / "input.zip"
    make(tree, tmp_path, archive)
    exe = tmp_path / "setup.exe"
    built = run(QSFX, "build", archive, "-o", exe, "--stub", stub, *options)
    assert built.returncode == 0, built.stderr.decode(errors="replace")

    with zipfile.ZipFile(exe) as z:
        files = {i.filename: i for i in z.infolist() if not i.is_dir()}
        assert set(files) == set(expected)
        for name, info in files.items():
            assert z.read(info) == expected[name]
            assert bool(info.flag_bits & 0x800) == (not name.isascii()), name
            assert not {0x0001, 0x7075} & extra_ids(info.extra), name
    raw = exe.read_bytes()
    assert b"PK\x06\x06" not in raw and b"PK\x06\x07" not in raw

    verify = run(QSFX, "verify", exe)
    assert verify.returncode == 0, verify.stdout
    info = run(QSFX, "info", exe, check=True).stdout.decode()
    for name in expected:
        assert name in info
    out = tmp_path / "out"
    run(QSFX, "extract", exe, "-d", out, check=True)
    assert {p.relative_to(out).as_posix(): p.read_bytes()
            for p in out.rglob("*") if p.is_file()} == expected


def test_a_name_that_is_no_text_is_refused_by_its_entry(stub, tmp_path):
    archive = tmp_path / "input.zip"
    dos_archive([(b"good.txt", b"x", b""), (b"caf\xe9.txt", b"y", b"")], archive,
                made_by=0x0314)
    result = run(QSFX, "build", archive, "-o", tmp_path / "x.exe", "--stub", stub)
    assert result.returncode == 2
    assert b"entry 2 'caf\\xE9.txt': its name is not valid UTF-8" in result.stderr
    assert not (tmp_path / "x.exe").exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["input.zip"]


def test_a_code_page_iconv_lacks_is_refused(stub, tmp_path):
    archive = tmp_path / "input.zip"
    dos_archive([(b"a.txt", b"x", b"")], archive)
    result = run(QSFX, "build", archive, "-o", tmp_path / "x.exe", "--stub", stub,
                 "--oem-codepage", "12345")
    assert result.returncode == 2
    assert b"code page 12345" in result.stderr


def test_zip64_truly_needed_is_refused_naming_the_limit(stub, tmp_path):
    # An entry whose central header says 6 GiB through its Zip64 field.
    fields, payload = cz.stored(b"huge.bin", b"small really")
    zip64 = struct.pack("<HHQ", 1, 8, 6 << 30)
    w = cz.ZipWriter()
    w.add(fields, payload, central=cz.replace(fields, usize=0xFFFFFFFF, extra=zip64))
    archive = tmp_path / "input.zip"
    archive.write_bytes(w.finish().archive)
    result = run(QSFX, "build", archive, "-o", tmp_path / "x.exe", "--stub", stub)
    assert result.returncode == 2
    message = result.stderr.decode()
    assert "truly needs Zip64" in message and "'huge.bin' is 4 GiB or larger" in message


def test_a_self_extractor_as_input_keeps_what_is_not_changed(stub, tmp_path):
    tree = source_tree(tmp_path)
    archive = tmp_path / "input.zip"
    python_zip(tree, archive)
    first = tmp_path / "first.exe"
    run(QSFX, "build", archive, "-o", first, "--stub", stub, "--folder", "C:\\Old",
        "--prompt", "Old prompt?", "--auto", "--info", "old info", check=True)

    second = tmp_path / "second.exe"
    run(QSFX, "build", first, "-o", second, "--stub", stub, "--prompt", "New prompt?",
        "--overwrite", check=True)
    info = run(QSFX, "info", second, check=True).stdout.decode()
    assert 'folder   "C:\\\\Old"' in info
    assert 'prompt   "New prompt?"' in info
    assert 'info     "old info"' in info
    assert "(overwrite, auto)" in info
    with zipfile.ZipFile(second) as z, zipfile.ZipFile(archive) as original:
        assert [(i.filename, z.read(i)) for i in z.infolist()] == \
            [(i.filename, original.read(i)) for i in original.infolist()]

    fresh = tmp_path / "fresh.exe"
    run(QSFX, "build", second, "-o", fresh, "--stub", stub, "--reset-config", check=True)
    info = run(QSFX, "info", fresh, check=True).stdout.decode()
    assert 'prompt   ""' in info and "Flags            0x00000000 (none)" in info

    # One that fails verification (a header text changed after sealing) is refused.
    bad = tmp_path / "bad.exe"
    bad.write_bytes(second.read_bytes().replace(b"old info", b"odd info"))
    result = run(QSFX, "build", bad, "-o", tmp_path / "x.exe", "--stub", stub)
    assert result.returncode == 2
    assert b"fails verification (stub CRC" in result.stderr


def test_split_archive_from_standard_input_becomes_a_set(stub, tmp_path):
    # zip -s writes Zip64 records for input from a pipe: joined, rewritten, spanned.
    data = os.urandom(200_000)
    (tmp_path / "in").mkdir()
    split = tmp_path / "in" / "split.zip"
    zipping = subprocess.run(["zip", "-q", "-s", "64k", str(split), "-"], input=data,
                             capture_output=True)
    assert zipping.returncode == 0, zipping.stderr
    assert (tmp_path / "in" / "split.z03").exists()
    out = tmp_path / "set"
    out.mkdir()
    run(QSFX, "build", split, "-o", out / "SETUP.EXE", "--stub", stub, check=True)
    folders = sorted((p for p in out.iterdir() if p.name.startswith("disk")),
                     key=lambda p: int(p.name[4:]))
    assert len(folders) >= 4
    dest = tmp_path / "dest"
    volumes = sum((["--volume", f] for f in folders), [])
    run(QSFX, "extract", folders[0] / "SETUP.EXE", "-d", dest, *volumes, check=True)
    assert (dest / "-").read_bytes() == data


def test_a_signed_or_spanned_self_extractor_as_input(stub, tmp_path):
    tree = source_tree(tmp_path)
    archive = tmp_path / "input.zip"
    python_zip(tree, archive)
    exe = tmp_path / "setup.exe"
    run(QSFX, "build", archive, "-o", exe, "--stub", stub, "--crc-after-headers", "--auto",
        "--caption", "Signed", check=True)
    assert shutil.which("osslsigncode"), "osslsigncode missing (scripts/install-deps.sh installs it)"
    if shutil.which("openssl"):  # not installed by scripts/install-deps.sh: no key without it
        # Its archive is read up to the end record; the certificate after it is left behind.
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
            tmp_path / "key.pem", "-out", tmp_path / "cert.pem", "-days", "2", "-subj",
            "/CN=Quillo test signer", check=True)
        signed = tmp_path / "signed.exe"
        run("osslsigncode", "sign", "-certs", tmp_path / "cert.pem", "-key", tmp_path / "key.pem",
            "-in", exe, "-out", signed, check=True)
        again = tmp_path / "again.exe"
        run(QSFX, "build", signed, "-o", again, "--stub", stub, check=True)
        info = run(QSFX, "info", again, check=True).stdout.decode()
        assert 'caption  "Signed"' in info and "(caption, auto, crc-after-headers)" in info
        with zipfile.ZipFile(again) as z:
            assert {i.filename: z.read(i) for i in z.infolist()} == TREE_FILES

    # The first disk of a spanned set does not hold the archive.
    span = tmp_path / "span"
    span.mkdir()
    run(QSFX, "build", archive, "-o", span / "SETUP.EXE", "--stub", stub, "--span", "4096",
        check=True)
    result = run(QSFX, "build", span / "disk1" / "SETUP.EXE", "-o", tmp_path / "x.exe",
                 "--stub", stub)
    assert result.returncode == 2
    assert b"first disk of a spanned set" in result.stderr


def test_folder_input_keeps_the_names_the_file_system_gave(stub, tmp_path):
    tree = source_tree(tmp_path)
    exe = tmp_path / "setup.exe"
    run(QSFX, "build", tree, "-o", exe, "--stub", stub, check=True)
    out = tmp_path / "out"
    run(QSFX, "extract", exe, "-d", out, check=True)
    assert {p.relative_to(out).as_posix(): p.read_bytes()
            for p in out.rglob("*") if p.is_file()} == TREE_FILES
