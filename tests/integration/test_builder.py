"""qsfx build / info / verify with real tools: archives written at test time
by Info-ZIP zip, 7-Zip, Python's zipfile and bsdtar are turned into
self-extractors that Info-ZIP's unzip and 7-Zip read without complaint (their
offsets are true file offsets), that `qsfx verify` accepts, and that stay
valid after Authenticode signing when built with --crc-after-headers."""

import io
import os
import shutil
import struct
import subprocess
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# The programs of one configuration: QSFX_BIN_DIR (CTest sets it), else build/bin.
BIN = Path(os.environ.get("QSFX_BIN_DIR") or ROOT / "build" / "bin")
QSFX = BIN / "qsfx"
REAL_STUB = BIN / "qsfx-stub.exe"
PASSWORD = "s3cret"

pytestmark = pytest.mark.built(QSFX)


def run(*args, cwd=None, check=False):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, cwd=cwd)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result




@pytest.fixture(scope="session", params=["fixture", "real"])
def stub(request, fixture_stub):
    if request.param == "fixture":
        return fixture_stub
    if not REAL_STUB.is_file():
        pytest.fail("not built: %s (run `make build`)" % REAL_STUB, pytrace=False)
    return REAL_STUB


@pytest.fixture(scope="session")
def tree(tmp_path_factory):
    """A small folder: text that compresses, bytes that do not, an empty file,
    an empty folder and a nested one."""
    root = tmp_path_factory.mktemp("tree") / "payload"
    (root / "docs" / "deep").mkdir(parents=True)
    (root / "empty-folder").mkdir()
    (root / "docs" / "readme.txt").write_text("Read me.\n" * 400)
    (root / "docs" / "deep" / "data.bin").write_bytes(os.urandom(3000))
    (root / "empty.txt").write_bytes(b"")
    (root / "top.txt").write_text("top level\n")
    return root


def make_info_zip(tree, out, *options):
    run("zip", "-q", "-r", *options, out, ".", cwd=tree, check=True)


def streamed(command, cwd, out):
    """Runs `command` writing the archive to a pipe (no seeking back: the
    entries carry data descriptors) and saves what came through."""
    with open(out, "wb") as f:
        writer = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE)
        shutil.copyfileobj(writer.stdout, f)
        assert writer.wait() == 0, command


def make_info_zip_streamed(tree, out):
    streamed(["zip", "-q", "-r", "-", "."], tree, out)


def make_7z(tree, out, *options):
    run("7z", "a", "-tzip", *options, out, ".", cwd=tree, check=True)


def make_python(tree, out, compression, stream=False, comment=b""):
    buffer = io.BytesIO()

    class Unseekable(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            return buffer.write(b)

    target = Unseekable() if stream else buffer
    with zipfile.ZipFile(target, "w", compression) as z:
        for path in sorted(tree.rglob("*")):
            z.write(path, path.relative_to(tree).as_posix() + ("/" if path.is_dir() else ""))
        z.comment = comment
    Path(out).write_bytes(buffer.getvalue())


def make_prefixed(tree, out, adjust):
    make_info_zip(tree, out.with_suffix(".plain"))
    out.write_bytes(b"MZ" + b"\0" * 4094 + out.with_suffix(".plain").read_bytes())
    if adjust:  # offsets rewritten to count from the prefix's first byte
        run("zip", "-q", "-A", out, check=True)


ARCHIVES = {
    "info-zip": lambda t, o: make_info_zip(t, o),
    "info-zip stored": lambda t, o: make_info_zip(t, o, "-0"),
    "info-zip comment": lambda t, o: run("sh", "-c", f"cd '{t}' && echo 'a comment' | zip -q -r -z '{o}' .", check=True),
    "info-zip streamed": make_info_zip_streamed,
    "info-zip encrypted": lambda t, o: make_info_zip(t, o, "-P", PASSWORD),
    "7z": lambda t, o: make_7z(t, o, "-mx=9"),
    "7z zipcrypto": lambda t, o: make_7z(t, o, f"-p{PASSWORD}", "-mem=ZipCrypto"),
    "python deflated": lambda t, o: make_python(t, o, zipfile.ZIP_DEFLATED, comment=b"python"),
    "python stored": lambda t, o: make_python(t, o, zipfile.ZIP_STORED),
    "python unseekable": lambda t, o: make_python(t, o, zipfile.ZIP_DEFLATED, stream=True),
    "bsdtar": lambda t, o: run("bsdtar", "-c", "--format", "zip", "-f", o, "-C", t, ".", check=True),
    "bsdtar streamed": lambda t, o: streamed(["bsdtar", "--format", "zip", "-cf", "-", "."], t, o),
    "prefixed": lambda t, o: make_prefixed(t, o, adjust=False),
    "prefixed, zip -A": lambda t, o: make_prefixed(t, o, adjust=True),
}


def file_names(tree):
    return {p.relative_to(tree).as_posix() for p in tree.rglob("*") if p.is_file()}


def check_readable_by_zip_tools(exe, tree, encrypted=False):
    password = ["-P", PASSWORD] if encrypted else []
    unzip = run("unzip", "-t", *password, exe)
    assert unzip.returncode == 0, unzip.stdout + unzip.stderr
    assert "extra bytes" not in unzip.stdout + unzip.stderr
    assert "No errors detected" in unzip.stdout
    seven = run("7z", "t", "-tzip", *([f"-p{PASSWORD}"] if encrypted else []), exe)
    assert seven.returncode == 0, seven.stdout + seven.stderr
    assert "Everything is Ok" in seven.stdout
    assert "ERROR" not in seven.stdout
    listed = run("unzip", "-Z1", exe, check=True).stdout.split()
    assert file_names(tree) <= {n.lstrip("./") for n in listed}


@pytest.mark.parametrize("kind", sorted(ARCHIVES))
def test_archives_from_real_tools(kind, tree, stub, tmp_path):
    archive = tmp_path / "input.zip"
    ARCHIVES[kind](tree, archive)
    exe = tmp_path / "setup.exe"
    built = run(QSFX, "build", archive, "-o", exe, "--stub", stub, "--folder", ".", "--info", kind)
    assert built.returncode == 0, built.stderr
    encrypted = "encrypted" in kind or "zipcrypto" in kind

    verify = run(QSFX, "verify", exe)
    assert verify.returncode == 0, verify.stdout
    info = run(QSFX, "info", exe, check=True).stdout
    assert ("encrypted" in info.split("Flags", 1)[1].splitlines()[0]) == encrypted
    assert f'info     "{kind}"' in info
    for name in file_names(tree):
        assert name in info
    walk = next(line for line in info.splitlines() if line.startswith("  walk "))
    assert walk.split()[1] == "ok", walk
    assert ("not tested" in walk) == encrypted, walk
    check_readable_by_zip_tools(exe, tree, encrypted)


def test_folder_input_is_reproducible_and_complete(tree, stub, tmp_path):
    outputs = []
    for name in ("one.exe", "two.exe"):
        exe = tmp_path / name
        run(QSFX, "build", tree, "-o", exe, "--stub", stub, "--auto", "--overwrite", check=True)
        outputs.append(exe.read_bytes())
    assert outputs[0] == outputs[1]
    exe = tmp_path / "one.exe"
    check_readable_by_zip_tools(exe, tree)
    listed = run("unzip", "-Z1", exe, check=True).stdout.split()
    assert listed == sorted(listed)
    assert "empty-folder/" in listed
    extracted = tmp_path / "out"
    run("unzip", "-q", exe, "-d", extracted, check=True)
    for name in file_names(tree):
        assert (extracted / name).read_bytes() == (tree / name).read_bytes(), name
    assert "flags 0x202 (overwrite, auto)" in run(QSFX, "build", tree, "-o", exe, "--stub", stub,
                                                  "--auto", "--overwrite").stdout


@pytest.fixture(scope="session")
def signing_key(tmp_path_factory):
    assert shutil.which("osslsigncode"), "osslsigncode missing (scripts/install-deps.sh installs it)"
    if not shutil.which("openssl"):
        pytest.skip("openssl missing: no key to sign with")
    d = tmp_path_factory.mktemp("key")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d / "key.pem",
        "-out", d / "cert.pem", "-days", "2", "-subj", "/CN=Quillo test signer", check=True)
    return d / "cert.pem", d / "key.pem"


def sign(exe, signed, key):
    cert, private = key
    run("osslsigncode", "sign", "-certs", cert, "-key", private, "-n", "Setup",
        "-in", exe, "-out", signed, check=True)


def pe_checksum_is_correct(path):
    data = bytearray(Path(path).read_bytes())
    at = struct.unpack_from("<I", data, 0x3C)[0] + 88
    stored = struct.unpack_from("<I", data, at)[0]
    data[at:at + 4] = b"\0\0\0\0"
    length = len(data)
    if length % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return stored == ((total & 0xFFFF) + (total >> 16)) + length


def test_signed_self_extractor_stays_valid_with_crc_after_headers(tree, stub, signing_key, tmp_path):
    archive = tmp_path / "in.zip"
    make_info_zip(tree, archive)
    for flag, stays_valid in (("--crc-after-headers", True), (None, False)):
        exe, signed = tmp_path / "setup.exe", tmp_path / "signed.exe"
        signed.unlink(missing_ok=True)
        run(QSFX, "build", archive, "-o", exe, "--stub", stub, *([flag] if flag else []), check=True)
        assert pe_checksum_is_correct(exe)
        sign(exe, signed, signing_key)
        # Signing touched only the checksum and the security entry, and added the certificate.
        before, after = exe.read_bytes(), signed.read_bytes()
        assert after[len(before):] and len(after) > len(before)
        pe = struct.unpack_from("<I", before, 0x3C)[0]
        differing = {i for i in range(len(before)) if before[i] != after[i]}
        assert differing <= set(range(pe + 88, pe + 92)) | set(range(pe + 152, pe + 160))
        assert pe_checksum_is_correct(signed)

        verify = run(QSFX, "verify", signed)
        if stays_valid:
            assert verify.returncode == 0, verify.stdout
            check_readable_by_zip_tools(signed, tree)
        else:
            assert verify.returncode == 2
            assert "FAILED: stub CRC: mismatch" in verify.stdout


def test_info_shows_configuration_texts_and_checks(tree, fixture_stub, tmp_path):
    exe = tmp_path / "setup.exe"
    run(QSFX, "build", tree, "-o", exe, "--stub", fixture_stub, "--folder", "C:\\Apps\\Demo",
        "--owner", "Owner", "--prompt", "Install the demo?", "--caption", "Demo setup",
        "--prompt-question", "--prompt-ok-cancel", "--caption-title", "--flags", "0x20", check=True)
    info = run(QSFX, "info", exe, check=True).stdout
    assert "Flags            0x001C0030 (caption, caption-title, prompt-question, prompt-ok-cancel, other 0x00000020)" in info
    for line in ('folder   "C:\\\\Apps\\\\Demo"', 'owner    "Owner"', 'prompt   "Install the demo?"',
                 'caption  "Demo setup"', 'info     ""', "CompleteMarker   0xFFFF"):
        assert line in info
    checks = {l[:23].strip(): l[23:].split()[0] for l in info.split("Checks:\n")[1].splitlines() if l.startswith("  ")}
    for check in ("stub CRC", "header texts", "end record", "entry point", "complete marker"):
        assert checks.get(check) == "ok", (check, checks)
    assert info.index("stub CRC") < info.index("header texts") < info.index("end record") < info.index("entry point")
    assert "Result: all checks pass" in info


def test_verify_names_the_damage(tree, fixture_stub, tmp_path):
    exe = tmp_path / "setup.exe"
    run(QSFX, "build", tree, "-o", exe, "--stub", fixture_stub, "--prompt", "hello", check=True)
    data = bytearray(exe.read_bytes())
    data[data.index(b"hello")] ^= 0x20
    exe.write_bytes(data)
    verify = run(QSFX, "verify", exe)
    assert verify.returncode == 2
    assert len(verify.stdout.strip().splitlines()) == 1
    assert "FAILED: stub CRC: mismatch" in verify.stdout
    assert run(QSFX, "info", exe).returncode == 2
    plain = tmp_path / "plain.zip"
    make_info_zip(tree, plain)
    verify = run(QSFX, "verify", plain)
    assert verify.returncode == 2 and "not a self-extractor" in verify.stdout


def local_headers(data):
    """Offsets of the local headers, as the central directory gives them."""
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
        return {i.filename: i.header_offset for i in z.infolist()}


# Each patch changes a local header after it was written, so that the record
# a run meets is not the one ZIP tools list; `where` is the local header's
# offset in the file.
DISAGREEMENTS = {
    "local name": (lambda data, where: data.__setitem__(slice(where + 30, where + 41), b"install.exe"),
                   "entry 2 'license.txt': local name 'install.exe' differs from the directory's 'license.txt'"),
    "local CRC": (lambda data, where: struct.pack_into("<I", data, where + 14, 0x0BADF00D),
                  "entry 2 'license.txt': local CRC 0x0BADF00D differs from the directory's"),
}


@pytest.mark.parametrize("kind", sorted(DISAGREEMENTS))
def test_records_that_disagree_with_the_directory(kind, fixture_stub, tmp_path):
    patch, message = DISAGREEMENTS[kind]
    good = tmp_path / "good.zip"
    with zipfile.ZipFile(good, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", "Read me.\n" * 300)
        z.writestr("license.txt", "Licensed to you.\n" * 50)

    # qsfx build refuses the patched archive and writes nothing.
    bad = tmp_path / "bad.zip"
    data = bytearray(good.read_bytes())
    patch(data, local_headers(data)["license.txt"])
    bad.write_bytes(data)
    unzip = run("unzip", "-l", bad)
    assert "license.txt" in unzip.stdout and "install.exe" not in unzip.stdout
    exe = tmp_path / "out" / "setup.exe"
    exe.parent.mkdir()
    result = run(QSFX, "build", bad, "-o", exe, "--stub", fixture_stub)
    assert result.returncode == 2
    assert message in result.stderr
    assert list(exe.parent.iterdir()) == []

    # qsfx verify fails a self-extractor built from the good archive and
    # patched the same way after ArchiveStart (which the stub CRC leaves out).
    run(QSFX, "build", good, "-o", exe, "--stub", fixture_stub, check=True)
    assert run(QSFX, "verify", exe).returncode == 0
    data = bytearray(exe.read_bytes())
    patch(data, local_headers(data)["license.txt"])
    exe.write_bytes(data)
    verify = run(QSFX, "verify", exe)
    assert verify.returncode == 2
    assert verify.stdout.startswith(f"{exe}: FAILED: walk: {message}"), verify.stdout
    info = run(QSFX, "info", exe)
    assert info.returncode == 2 and "Result: FAILED (walk)" in info.stdout


def make_long_name(tree, out):
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("d/" + "n" * 199, b"x")


REFUSED = {
    "7z AES": (lambda t, o: make_7z(t, o, f"-p{PASSWORD}", "-mem=AES256"), "AES"),
    "7z bzip2": (lambda t, o: make_7z(t, o, "-mm=BZip2"), "compression method 12"),
    "name of 201 bytes": (make_long_name, "at most 200 bytes"),
    "not a zip": (lambda t, o: Path(o).write_text("plain text\n" * 50), "not a ZIP archive"),
    "truncated": (lambda t, o: (make_info_zip(t, o), Path(o).write_bytes(Path(o).read_bytes()[:900])),
                  "truncated"),
}


@pytest.mark.parametrize("kind", sorted(REFUSED))
def test_refusals_from_the_command_line(kind, tree, fixture_stub, tmp_path):
    make, message = REFUSED[kind]
    archive = tmp_path / "input.zip"
    make(tree, archive)
    exe = tmp_path / "setup.exe"
    result = run(QSFX, "build", archive, "-o", exe, "--stub", fixture_stub)
    assert result.returncode == 2
    assert message in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["input.zip"]


def test_command_line_errors(tmp_path, fixture_stub):
    # qsfx build answers a wrong command line with one line and where the
    # option list is, never with the whole list.
    build_errors = [
        (["build"], "no input given"),
        (["build", "x.zip"], "no output given"),
        (["build", "x.zip", "-o", "y.exe", "--bogus"], "unknown option --bogus"),
        (["build", "x.zip", "-o", "y.exe", "--flags", "many"], "--flags needs a number"),
        (["build", "x.zip", "-o", "y.exe", "--flags=many"], "--flags needs a number"),
        (["build", "x.zip", "-o", "y.exe", "--stub"], "--stub needs a value"),
        (["build", "x.zip", "y.zip", "-o", "y.exe"], "more than one input given"),
    ]
    for args, message in build_errors:
        result = run(QSFX, *args, cwd=tmp_path)
        assert result.returncode == 2, args
        lines = result.stderr.splitlines()
        assert len(lines) == 2 and lines[0].startswith(f"qsfx: {message}"), (args, lines)
        assert lines[1] == "see 'qsfx build --help'", (args, lines)
    for args, see in ((["verify"], "see 'qsfx verify --help'"), (["nonsense"], "see 'qsfx --help'")):
        result = run(QSFX, *args, cwd=tmp_path)
        assert result.returncode == 2, args
        assert result.stderr.splitlines()[1:] == [see], args
    # --name=value and --name value are the same option, before or after the input.
    out = tmp_path / "eq.exe"
    result = run(QSFX, "build", f"--stub={fixture_stub}", f"--output={out}", "--caption=Hi",
                 tmp_path / "missing.zip")
    assert result.returncode == 2 and "missing.zip" in result.stderr and "option" not in result.stderr
    assert run(QSFX, "build", "--help").returncode == 0
    result = run(QSFX, "build", tmp_path / "in.zip", "-o", tmp_path / "o.exe", "--stub", tmp_path / "no.exe")
    assert result.returncode == 2 and "cannot open stub" in result.stderr
