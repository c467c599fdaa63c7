"""qsfx build takes its header texts as UTF-8 from the command line: bytes
that are not UTF-8 are refused naming the option (exit status 2, no output),
texts beyond ASCII are stored as given with flag 0x200000, which `qsfx info`
names, and limits count the bytes of the UTF-8 text."""

import os
import struct
import subprocess
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("QSFX_BIN_DIR") or ROOT / "build" / "bin")
QSFX = BIN / "qsfx"
STUB = BIN / "qsfx-stub.exe"
FLAG_UTF8_TEXTS = 0x200000
SIGNATURE = b"KVT\x01sfx\x02"

pytestmark = pytest.mark.built(QSFX, STUB)


def qsfx(*args):
    # Arguments as bytes: the test decides every byte the builder sees.
    return subprocess.run([bytes(QSFX)] + [a if isinstance(a, bytes) else str(a).encode()
                                           for a in args], capture_output=True)


@pytest.fixture
def payload(tmp_path):
    path = tmp_path / "in.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("readme.txt", "hello\n")
    return path


def flags_and_texts(exe):
    data = exe.read_bytes()
    at = data.index(SIGNATURE)
    _, start, header, _, _, flags = struct.unpack_from("<IIIIII", data, at + 8)
    return flags, data[header:start].split(b"\0")[:6]


@pytest.mark.parametrize("option", ["--folder", "--owner", "--prompt", "--caption", "--info",
                                    "--run"])
@pytest.mark.parametrize("bad", [b"caf\xe9", b"\xc0\xaf", b"\xed\xa0\x80", b"\xe6\x97"],
                         ids=["latin1", "overlong", "surrogate", "cut"])
def test_texts_that_are_not_utf8_are_refused_naming_the_option(tmp_path, payload, option, bad):
    out = tmp_path / "out.exe"
    value = b"readme.txt " + bad if option == "--run" else bad
    done = qsfx("build", payload, "-o", out, option.encode(), value)
    assert done.returncode == 2
    message = done.stderr.decode("utf-8", "replace")
    assert "(%s) is not valid UTF-8" % option in message, message
    assert not out.exists()


def test_texts_beyond_ascii_are_stored_as_given_and_flagged(tmp_path, payload):
    caption = "Caf\u00e9 \u65e5\u672c".encode()
    folder = "C:\\Donn\u00e9es".encode()
    out = tmp_path / "out.exe"
    done = qsfx("build", payload, "-o", out, "--caption", caption, "--folder", folder)
    assert done.returncode == 0, done.stderr
    flags, texts = flags_and_texts(out)
    assert flags & FLAG_UTF8_TEXTS
    assert texts[0] == folder and texts[3] == caption
    info = qsfx("info", out)
    assert info.returncode == 0
    assert b"utf8-texts" in info.stdout
    # ASCII texts leave the flag clear, and info does not name it.
    plain = tmp_path / "plain.exe"
    assert qsfx("build", payload, "-o", plain, "--caption", "Setup").returncode == 0
    assert not flags_and_texts(plain)[0] & FLAG_UTF8_TEXTS
    assert b"utf8-texts" not in qsfx("info", plain).stdout


def test_limits_count_utf8_bytes(tmp_path, payload):
    # 64 bytes fit the caption: 32 two-byte characters; 33 do not.
    for count, ok in ((32, True), (33, False)):
        out = tmp_path / ("out%d.exe" % count)
        done = qsfx("build", payload, "-o", out, "--caption", ("\u00e9" * count).encode())
        assert (done.returncode == 0) == ok, done.stderr
        if not ok:
            assert b"has 66 bytes as UTF-8; its limit is 64 bytes" in done.stderr
