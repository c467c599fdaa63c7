"""Branding from the build command: --icon, the version-information texts and
--no-archiver-button. The resources are read back from the self-extractor
with a PE resource reader of this test's own, the result still verifies and
unzips, and bad icon files or texts are refused with nothing written."""

import os
import re
import shutil
import struct
import subprocess
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("QSFX_BIN_DIR") or ROOT / "build" / "bin")
QSFX = BIN / "qsfx"
STUB = BIN / "qsfx-stub.exe"
VERSION = (ROOT / "VERSION").read_text().strip()
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

pytestmark = pytest.mark.built(QSFX, STUB)


def run(*args, cwd=None):
    return subprocess.run([a if isinstance(a, bytes) else str(a) for a in args],
                          capture_output=True, cwd=cwd, timeout=120)


# ---- reading PE resources -------------------------------------------------


def pe_sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    count = struct.unpack_from("<H", data, pe + 6)[0]
    opt = pe + 24
    size_of_image = struct.unpack_from("<I", data, opt + 56)[0]
    section_alignment = struct.unpack_from("<I", data, opt + 32)[0]
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, opt + 96 + 2 * 8)
    sections = []
    for i in range(count):
        h = pe + 24 + 224 + 40 * i
        name = data[h:h + 8].rstrip(b"\0").decode()
        vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", data, h + 8)
        sections.append(dict(name=name, vsize=vsize, va=va, raw_size=raw_size, raw_ptr=raw_ptr))
    return dict(sections=sections, size_of_image=size_of_image, alignment=section_alignment,
                rsrc=(rsrc_rva, rsrc_size))


def read_resources(data):
    """{(type, name, language): bytes} of a PE file's resource section."""
    info = pe_sections(data)
    rva, size = info["rsrc"]
    section = next(s for s in info["sections"] if s["va"] == rva)
    assert size <= section["vsize"] and size <= section["raw_size"]
    base = section["raw_ptr"]

    def key(field):
        if field & 0x80000000:
            at = base + (field & 0x7FFFFFFF)
            length = struct.unpack_from("<H", data, at)[0]
            return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return field

    def directory(offset):
        at = base + offset
        named, numbered = struct.unpack_from("<HH", data, at + 12)
        for i in range(named + numbered):
            yield struct.unpack_from("<II", data, at + 16 + 8 * i)

    out = {}
    for type_field, type_target in directory(0):
        for name_field, name_target in directory(type_target & 0x7FFFFFFF):
            for language, leaf in directory(name_target & 0x7FFFFFFF):
                data_rva, length = struct.unpack_from("<II", data, base + leaf)
                start = base + data_rva - rva
                out[(key(type_field), key(name_field), language)] = data[start:start + length]
    return out


def only(resources, rtype):
    return {k: v for k, v in resources.items() if k[0] == rtype}


def version_strings(block):
    """The strings of a VS_VERSIONINFO and its fixed file version numbers."""
    strings = {}

    def walk(at, end, depth):
        while at < end:
            length, value_length, vtype = struct.unpack_from("<HHH", block, at)
            key_end = block.index(b"\0\0", at + 6)
            while (key_end - at - 6) % 2:
                key_end = block.index(b"\0\0", key_end + 1)
            key = block[at + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if depth == 0:
                fixed = struct.unpack_from("<13I", block, value)
                assert fixed[0] == 0xFEEF04BD
                strings["(file version)"] = (fixed[2] >> 16, fixed[2] & 0xFFFF, fixed[3] >> 16,
                                             fixed[3] & 0xFFFF)
                walk((value + 52 + 3) & ~3, at + length, 1)
            elif depth == 3:
                raw = block[value:value + 2 * value_length]
                strings[key] = raw.decode("utf-16-le").rstrip("\0")
            elif key != "VarFileInfo":
                walk(value, at + length, depth + 1)
            at = (at + length + 3) & ~3

    walk(0, len(block), 0)
    return strings


# ---- icon files -------------------------------------------------------------


def bitmap_image(size, colour):
    """A 32-bit icon image of one colour (BGRA), its mask all opaque."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    mask_row = (size + 31) // 32 * 4
    return header + bytes(colour) * (size * size) + b"\0" * (mask_row * size)


def icon_file(images):
    """An .ico of (size, image bytes) pairs."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs += blob
    return head + entries + blobs


@pytest.fixture(scope="module")
def sample_zip(tmp_path_factory):
    path = tmp_path_factory.mktemp("zip") / "sample.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", "hello\n" * 100)
    return path


IMAGES = [(16, bitmap_image(16, (0, 0, 255, 255))), (32, bitmap_image(32, (0, 160, 0, 255)))]


def test_icon_and_version_information_are_written_and_the_result_verifies(tmp_path, sample_zip):
    stub = STUB.read_bytes()
    stub_resources = read_resources(stub)
    # The stub's own version information carries the product's version.
    (stub_version,) = only(stub_resources, RT_VERSION).values()
    own = version_strings(stub_version)
    assert own["ProductVersion"] == VERSION and own["FileVersion"] == VERSION
    assert own["(file version)"][:3] == tuple(int(p) for p in VERSION.split("."))

    icon = tmp_path / "brand.ico"
    icon.write_bytes(icon_file(IMAGES))
    exe = tmp_path / "branded.exe"
    done = run(QSFX, "build", sample_zip, "-o", exe, "--icon", icon,
               "--product-name", "Foto Übersicht".encode(), "--product-version=3.2.1 beta",
               "--company", "Example Ltd", "--description", "Photo album setup",
               "--no-archiver-button")
    assert done.returncode == 0, done.stderr
    data = exe.read_bytes()
    resources = read_resources(data)

    icons = only(resources, RT_ICON)
    assert sorted(k[1] for k in icons) == [1, 2]
    assert [icons[k] for k in sorted(icons)] == [blob for _, blob in IMAGES]
    (group_key, group), = only(resources, RT_GROUP_ICON).items()
    (stub_group_key,) = only(stub_resources, RT_GROUP_ICON)
    assert group_key == stub_group_key  # the stub's group name and language
    reserved, kind, count = struct.unpack_from("<HHH", group)
    assert (reserved, kind, count) == (0, 1, 2)
    for i, (size, blob) in enumerate(IMAGES):
        w, h, colours, _, planes, bits, length, ident = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        assert (w, h, planes, bits, length, ident) == (size, size, 1, 32, len(blob), i + 1)
    # The manifest is kept as it was.
    assert only(resources, RT_MANIFEST) == only(stub_resources, RT_MANIFEST)
    (version,) = only(resources, RT_VERSION).values()
    assert version_strings(version) == {
        "(file version)": (3, 2, 1, 0), "CompanyName": "Example Ltd",
        "FileDescription": "Photo album setup", "FileVersion": "3.2.1 beta",
        "ProductName": "Foto Übersicht", "ProductVersion": "3.2.1 beta"}

    # The headers describe the rebuilt section; the archive section follows it.
    info = pe_sections(data)
    names = [s["name"] for s in info["sections"]]
    assert names[-2:] == [".rsrc", "_quillo_"]
    rsrc = info["sections"][-2]
    assert info["rsrc"] == (rsrc["va"], rsrc["vsize"])
    assert rsrc["raw_size"] % 512 == 0 and rsrc["raw_size"] >= rsrc["vsize"]
    last = info["sections"][-1]
    assert last["va"] >= rsrc["va"] + rsrc["vsize"]
    top = last["va"] + max(last["vsize"], last["raw_size"])
    assert info["size_of_image"] == (top + info["alignment"] - 1) // info["alignment"] * info["alignment"]

    verify = run(QSFX, "verify", exe)
    assert verify.returncode == 0, verify.stdout
    shown = run(QSFX, "info", exe).stdout.decode()
    assert re.search(r"^  Flags +0x00020000 \(no-archiver-button\)$", shown, re.M), shown
    assert shutil.which("unzip"), "unzip missing (scripts/install-deps.sh installs it)"
    assert run("unzip", "-tq", exe).returncode == 0


def test_one_field_changes_only_the_version_information(tmp_path, sample_zip):
    stub_resources = read_resources(STUB.read_bytes())
    exe = tmp_path / "company.exe"
    done = run(QSFX, "build", sample_zip, "-o", exe, "--company", "Example Ltd")
    assert done.returncode == 0, done.stderr
    resources = read_resources(exe.read_bytes())
    (version,) = only(resources, RT_VERSION).values()
    assert version_strings(version) == {"(file version)": (0, 0, 0, 0), "CompanyName": "Example Ltd"}
    for rtype in (RT_ICON, RT_GROUP_ICON, RT_MANIFEST):
        assert only(resources, rtype) == only(stub_resources, rtype)
    assert run(QSFX, "verify", exe).returncode == 0
    # Without branding options the stub's resources stay exactly as they are.
    plain = tmp_path / "plain.exe"
    assert run(QSFX, "build", sample_zip, "-o", plain).returncode == 0
    assert read_resources(plain.read_bytes()) == stub_resources


def test_bad_icons_and_texts_are_refused_with_nothing_written(tmp_path, sample_zip):
    good = icon_file(IMAGES)
    first_offset = 6 + 16 * 2
    cases = [
        ("empty.ico", b"", "no icon header"),
        ("truncated.ico", good[:-1], "outside the file"),
        ("huge-count.ico", good[:4] + struct.pack("<H", 300) + good[6:], "at most 64"),
        ("wrapping.ico", good[:6 + 8] + struct.pack("<II", 0x200, 0xFFFFFF00) + good[6 + 16:],
         "outside the file"),
        ("not-an-image.ico", good[:first_offset] + b"\x11" * (len(good) - first_offset),
         "neither a bitmap"),
    ]
    for name, content, reason in cases:
        icon = tmp_path / name
        icon.write_bytes(content)
        out = tmp_path / "out.exe"
        done = run(QSFX, "build", sample_zip, "-o", out, "--icon", icon)
        assert done.returncode == 2, name
        lines = done.stderr.decode().splitlines()
        assert len(lines) == 1 and f"the icon '{icon}' is unusable" in lines[0], lines
        assert reason in lines[0], (name, lines)
        assert not out.exists(), name
    for args, reason in (([b"--product-name", b"caf\xe9"], "--product-name is not valid UTF-8"),
                         ([b"--description", b"x" * 257], "--description has 257 bytes"),
                         ([b"--icon", str(tmp_path / "missing.ico").encode()], "missing.ico")):
        out = tmp_path / "out.exe"
        done = run(QSFX, "build", sample_zip, "-o", out, *args)
        assert done.returncode == 2 and reason in done.stderr.decode(), (args, done.stderr)
        assert not out.exists()
    leftovers = sorted(p.name for p in tmp_path.iterdir() if not p.name.endswith(".ico"))
    assert leftovers == []


def test_a_stub_without_resources_cannot_be_branded(tmp_path, sample_zip, fixture_stub):
    stub = fixture_stub
    out = tmp_path / "out.exe"
    done = run(QSFX, "build", sample_zip, "-o", out, "--stub", stub, "--company", "X")
    assert done.returncode == 2
    assert "cannot be branded: it has no resource section" in done.stderr.decode()
    assert not out.exists()
    # Unbranded, the same stub builds.
    assert run(QSFX, "build", sample_zip, "-o", out, "--stub", stub).returncode == 0
