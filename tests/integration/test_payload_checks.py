"""qsfx build checks that the payload will extract on Windows: payloads made
as folders (where Linux can hold the name) and as ZIPs written by Python's
zipfile are refused with every offending entry named, built with warnings
under --allow-unsafe-names, and `qsfx test` reports the same findings.
Folder input: symbolic links left out with one summary line or followed
(a loop ends), special files never opened, names written as UTF-8 with
bit 11, and the extended timestamp beside the DOS time."""

import os
import struct
import subprocess
import time
import warnings
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("QSFX_BIN_DIR") or ROOT / "build" / "bin")
QSFX = BIN / "qsfx"
# A build that hangs (a FIFO opened, a link loop followed) fails instead of
# stopping the run; no build here comes near it.
HANG_GUARD = 120

pytestmark = pytest.mark.built(QSFX)


def run(*args, check=False):
    result = subprocess.run([os.fsencode(a) if isinstance(a, bytes) else str(a) for a in args],
                            capture_output=True, timeout=HANG_GUARD)
    result.stdout = result.stdout.decode("utf-8", "replace")
    result.stderr = result.stderr.decode("utf-8", "replace")
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result


@pytest.fixture(scope="session")
def stub(fixture_stub):
    return fixture_stub


def warnings_of(stderr):
    prefix = "qsfx: warning: "
    return [line[len(prefix):] for line in stderr.splitlines() if line.startswith(prefix)]


def make_folder(root, names):
    for name in names:
        path = root / name
        if name.endswith("/"):
            path.mkdir(parents=True, exist_ok=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(f"contents of {name}\n")


def make_zip(path, names, system=3):
    with warnings.catch_warnings(), zipfile.ZipFile(path, "w") as z:
        warnings.simplefilter("ignore")  # a duplicate name is the point of one case
        for name in names:
            info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
            info.create_system = system
            z.writestr(info, b"" if name.endswith("/") else f"contents of {name}\n".encode())


# Each payload: how it is made, its names, and for every offending entry (or
# group) the start of its line: the names as shown, then the rule.
PAYLOADS = {
    "case folding, folder": ("folder", ["über.txt", "ÜBER.txt", "plain.txt"],
                             ["'ÜBER.txt', 'über.txt': one name on Windows"]),
    "case folding by folder": ("folder", ["Docs/a", "docs/A", "Docs/b", "docs/c"],
                               ["'Docs/a', 'docs/A': one name on Windows"]),
    "file beside folder": ("folder", ["readme", "README/x.txt"],
                           ["'README/', 'readme': one name on Windows"]),
    "devices": ("folder", ["con.txt", "sub/Aux", "LPT¹.log", "console.txt", "CONOUT$"],
                ["'con.txt': CON is a device", "'sub/Aux': AUX is a device",
                 "'LPT¹.log': LPT¹ is a device", "'CONOUT$': CONOUT$ is a device"]),
    "characters, folder": ("folder", ["a<b>.txt", "what?", "back\\slash", "tab\there", "ok.txt"],
                           ["'a<b>.txt': holds '<', '>'", "'what?': holds '?'",
                            "'back\\slash': holds '\\'", "'tab\\x09here': holds control characters"]),
    "final dot or blank": ("folder", ["name.", "dir /x.txt", "fine.txt"],
                           ["'name.': a part of it ends in a dot or blank",
                            "'dir /': a part of it ends in a dot or blank",
                            "'dir /x.txt': a part of it ends in a dot or blank"]),
    "case folding, zip": ("zip", ["Read.me", "READ.ME", "x"],
                          ["'Read.me', 'READ.ME': one name on Windows"]),
    "duplicates, zip": ("zip", ["same.txt", "same.txt"],
                        ["'same.txt', 'same.txt': one name on Windows"]),
    "stub's refusals, zip": ("zip", ["../escape.txt", "C:/x.txt", "nul"],
                             ["'../escape.txt': the self-extractor refuses this name",
                              "'C:/x.txt': holds ':'", "'nul': NUL is a device"]),
    "unix backslash, zip": ("zip", ["a\\b.txt"], ["'a\\b.txt': holds '\\'"]),
}


@pytest.mark.parametrize("kind", sorted(PAYLOADS))
def test_unsafe_payloads_are_refused_or_built_with_warnings(kind, stub, tmp_path):
    how, names, expected = PAYLOADS[kind]
    if how == "folder":
        source = tmp_path / "payload"
        source.mkdir()
        make_folder(source, names)
    else:
        source = tmp_path / "payload.zip"
        make_zip(source, names)
    exe = tmp_path / "setup.exe"

    refused = run(QSFX, "build", source, "-o", exe, "--stub", stub, "--folder", "C:\\Q")
    assert refused.returncode == 2, refused.stderr
    assert not exe.exists()
    lines = refused.stderr.splitlines()
    assert lines[0] == ("qsfx: the payload would not extract on Windows as it stands "
                        f"({len(expected)} problem{'s' if len(expected) > 1 else ''}):"), lines
    listed = [line[2:] for line in lines[1:] if line.startswith("  ")]
    assert len(listed) == len(expected), listed
    for line, start in zip(sorted(listed), sorted(expected)):
        assert line.startswith(start), (line, start)
    assert lines[-1].startswith("--allow-unsafe-names builds it anyway")

    built = run(QSFX, "build", source, "-o", exe, "--stub", stub, "--folder", "C:\\Q",
                "--allow-unsafe-names")
    assert built.returncode == 0, built.stderr
    assert sorted(warnings_of(built.stderr)) == sorted(listed)

    # What was built anyway holds names the stub refuses (devices, reserved
    # and control characters, final dots, '..'): verify says it fails.
    verified = run(QSFX, "verify", exe)
    if kind in ("devices", "characters, folder", "final dot or blank", "stub's refusals, zip"):
        assert verified.returncode == 2, verified.stdout
        assert ": FAILED: walk: entry " in verified.stdout
        assert "': the self-extractor refuses this name" in verified.stdout
    else:
        assert verified.returncode == 0, verified.stdout

    # qsfx test reports the same findings, as warnings, for the
    # self-extractor and for the ZIP it was made from. (A folder's archive
    # comes from an MS-DOS host by its headers, where '\\' separates folders:
    # once written, 'back\\slash' is a file in a folder.)
    tested = run(QSFX, "test", exe)
    expected_by_test = [line for line in listed if not (how == "folder" and "holds '\\'" in line)]
    assert sorted(warnings_of(tested.stderr)) == sorted(expected_by_test), tested.stderr
    if how == "zip":
        assert sorted(warnings_of(run(QSFX, "test", source).stderr)) == [
            line.replace("C:\\Q", "C:\\Users\\<user>\\AppData\\Local\\Temp") for line in sorted(listed)]
        # The engine's own refusal still fails the test.
        if "../escape.txt" in names:
            assert tested.returncode == 2
            assert "Unsafe file name in archive: ../escape.txt" in tested.stderr
        else:
            assert tested.returncode == 0, tested.stderr


def test_safe_payload_builds_and_tests_without_a_word(stub, tmp_path):
    source = tmp_path / "payload"
    make_folder(source, ["Docs/a.txt", "Docs/b.txt", "docs2/", "ünïcödé/日本語.txt", "x.y.z"])
    exe = tmp_path / "setup.exe"
    built = run(QSFX, "build", source, "-o", exe, "--stub", stub, check=True)
    assert built.stderr == ""
    tested = run(QSFX, "test", exe, check=True)
    assert tested.stderr == ""
    assert "4 file(s) OK" in tested.stdout


def test_paths_the_default_folder_pushes_over_the_limit(stub, tmp_path):
    source = tmp_path / "payload"
    deep = "d" * 60 + "/" + "e" * 60 + "/" + "f" * 60
    make_folder(source, [deep + "/short.txt"])
    exe = tmp_path / "setup.exe"
    # Under C:\Q the file's path takes 4 + 1 + 192 characters; under a folder
    # of 70 characters, 263.
    run(QSFX, "build", source, "-o", exe, "--stub", stub, "--folder", "C:\\Q", check=True)
    folder = "C:\\" + "p" * 67
    refused = run(QSFX, "build", source, "-o", exe, "--stub", stub, "--folder", folder)
    assert refused.returncode == 2
    length = len(folder) + 1 + len(deep + "/short.txt")
    assert f"  '{deep}/short.txt': {length} characters under {folder}; the self-extractor takes " \
           "paths of at most 260" in refused.stderr.splitlines()
    # The folders on the way are entries too, and only the one past the limit is named.
    assert f"'{deep}/'" not in refused.stderr
    built = run(QSFX, "build", source, "-o", exe, "--stub", stub, "--folder", folder,
                "--allow-unsafe-names", check=True)
    assert len(warnings_of(built.stderr)) == 1
    assert warnings_of(run(QSFX, "test", exe).stderr) == warnings_of(built.stderr)


def test_name_that_is_not_utf8_is_refused_even_when_allowed(stub, tmp_path):
    source = tmp_path / "payload"
    source.mkdir()
    (source / "ok.txt").write_text("ok")
    with open(os.path.join(os.fsencode(source), b"caf\xe9.txt"), "wb") as f:
        f.write(b"latin-1 name")
    exe = tmp_path / "setup.exe"
    for extra in ([], ["--allow-unsafe-names"]):
        result = run(QSFX, "build", source, "-o", exe, "--stub", stub, *extra)
        assert result.returncode == 2
        assert "\n  'caf\\xE9.txt': the name is not UTF-8, which is how names are written\n" \
            in result.stderr
        assert not exe.exists()


def documentation_pairs():
    """Plain files in /usr/share/doc whose names are equal but for case (each
    character's own upper case, as Windows compares)."""
    def folded(path):
        return "".join(c.upper() if len(c.upper()) == 1 else c for c in path)

    seen, pairs = {}, []
    for folder, dirs, files in os.walk("/usr/share/doc"):
        for name in files:
            full = os.path.join(folder, name)
            if os.path.islink(full) or not os.path.isfile(full):
                continue
            path = os.path.relpath(full, "/usr/share/doc")
            key = folded(path)
            if key in seen:
                pairs.append((seen[key], path))
            else:
                seen[key] = path
    return pairs


def test_a_debian_documentation_tree(stub, tmp_path):
    pairs = documentation_pairs()
    if not pairs:
        pytest.skip("no names equal but for case in /usr/share/doc here")
    links = sum(1 for folder, dirs, files in os.walk("/usr/share/doc")
                for name in dirs + files if os.path.islink(os.path.join(folder, name)))
    refused = run(QSFX, "build", "/usr/share/doc", "-o", tmp_path / "doc.exe", "--stub", stub)
    assert refused.returncode == 2
    for a, b in pairs:
        first, second = sorted([a, b])
        assert f"  '{first}', '{second}': one name on Windows, where case does not count " \
               "(only one file would be left)" in refused.stderr.splitlines(), refused.stderr
    if links:
        summary = [w for w in warnings_of(refused.stderr) if "symbolic link" in w]
        assert len(summary) == 1, summary
        assert summary[0].startswith(f"{links} symbolic link{'s' if links > 1 else ''} left out")
        assert len(summary[0].split("', '")) == min(links, 5)
    assert not (tmp_path / "doc.exe").exists()


def listed(exe):
    with zipfile.ZipFile(exe) as z:
        return {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}


def test_symbolic_links_left_out_with_one_line_or_followed(stub, tmp_path):
    source = tmp_path / "payload"
    make_folder(source, ["real.txt", "sub/inner.txt"])
    os.symlink("real.txt", source / "to-file")
    os.symlink("sub", source / "to-folder")
    os.symlink("nowhere", source / "dangling")
    os.symlink("..", source / "sub" / "loop")
    for i in range(4):
        os.symlink("real.txt", source / f"extra-{i}")
    exe = tmp_path / "setup.exe"

    built = run(QSFX, "build", source, "-o", exe, "--stub", stub, check=True)
    assert warnings_of(built.stderr) == [
        "8 symbolic links left out (--follow-links takes what they point to); first 5: "
        "'dangling', 'extra-0', 'extra-1', 'extra-2', 'extra-3'"]
    assert sorted(listed(exe)) == ["real.txt", "sub/inner.txt"]

    built = run(QSFX, "build", source, "-o", exe, "--stub", stub, "--follow-links", check=True)
    assert warnings_of(built.stderr) == [
        "1 symbolic link left out (they point to nothing): 'dangling'",
        "2 symbolic links left out (each leads back to a folder that holds it): 'sub/loop', "
        "'to-folder/loop'"]
    files = listed(exe)
    assert sorted(files) == ["extra-0", "extra-1", "extra-2", "extra-3", "real.txt",
                             "sub/inner.txt", "to-file", "to-folder/inner.txt"]
    assert files["to-file"] == b"contents of real.txt\n"
    assert files["to-folder/inner.txt"] == b"contents of sub/inner.txt\n"


def test_special_files_are_left_out_and_never_opened(stub, tmp_path):
    source = tmp_path / "payload"
    make_folder(source, ["real.txt"])
    os.mkfifo(source / "pipe")
    os.symlink("pipe", source / "to-pipe")
    exe = tmp_path / "setup.exe"
    built = run(QSFX, "build", source, "-o", exe, "--stub", stub, "--follow-links", check=True)
    assert warnings_of(built.stderr) == [
        "2 special files left out (FIFOs, sockets and devices are never read): 'pipe', 'to-pipe'"]
    assert sorted(listed(exe)) == ["real.txt"]


def local_extra(data, offset):
    name_length, extra_length = struct.unpack_from("<HH", data, offset + 26)
    start = offset + 30 + name_length
    return data[start:start + extra_length]


def test_folder_names_as_utf8_and_extended_timestamps(stub, tmp_path):
    source = tmp_path / "payload"
    make_folder(source, ["über.txt", "plain.txt", "日本/"])
    when = 1700000000  # 2023-11-14 22:13:20 UTC
    for name in ("über.txt", "plain.txt", "日本"):
        os.utime(source / name, (when, when))
    late = source / "late.txt"
    late.write_text("after 2038\n")
    try:
        os.utime(late, (2 ** 31 + 100, 2 ** 31 + 100))
    except OverflowError:
        late.unlink()
    exe = tmp_path / "setup.exe"
    run(QSFX, "build", source, "-o", exe, "--stub", stub, check=True)
    data = exe.read_bytes()
    field = struct.pack("<HHBI", 0x5455, 5, 1, when)
    with zipfile.ZipFile(exe) as z:
        infos = {i.filename: i for i in z.infolist()}
        assert set(infos) >= {"über.txt", "plain.txt", "日本/"}
        for name in ("über.txt", "plain.txt", "日本/"):
            info = infos[name]
            assert info.extra == field, name
            assert local_extra(data, info.header_offset) == field, name
            assert bool(info.flag_bits & 0x800) == (name != "plain.txt"), name
            # The DOS time stays for readers that know nothing else.
            local = time.localtime(when)
            assert info.date_time == local[:5] + (local[5] // 2 * 2,), name
        if "late.txt" in infos:
            # A time past the field's 32 bits gets the DOS time alone.
            assert infos["late.txt"].extra == b""
        assert z.read("über.txt") == "contents of über.txt\n".encode()
    # The same folder still gives the same bytes.
    again = tmp_path / "again.exe"
    run(QSFX, "build", source, "-o", again, "--stub", stub, check=True)
    assert again.read_bytes() == data
    files = 3 if late.exists() else 2
    assert f"{files} file(s) OK" in run(QSFX, "test", exe, check=True).stdout
