"""qsfx as a command people use: --help and --version with their exit
statuses for every command, one-line complaints about wrong command lines,
--name=value forms, --quiet, and `make install` / `make uninstall` into a
temporary prefix with the manual page written from the help texts."""

import io
import os
import re
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("QSFX_BIN_DIR") or ROOT / "build" / "bin")
QSFX = BIN / "qsfx"
STUB = BIN / "qsfx-stub.exe"
VERSION = (ROOT / "VERSION").read_text().strip()
COMMANDS = ["build", "info", "verify", "extract", "test"]

pytestmark = pytest.mark.built(QSFX)


def run(*args, cwd=None, env=None):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, cwd=cwd,
                          env=env, timeout=120)


@pytest.fixture(scope="module")
def sample_zip(tmp_path_factory):
    path = tmp_path_factory.mktemp("zip") / "sample.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", "hello\n" * 50)
        z.writestr("docs/notes.txt", "notes\n")
    return path


def test_help_and_version_of_every_command(tmp_path):
    # (arguments, what the first line starts with); all exit 0 with nothing on stderr.
    cases = [(["--help"], "usage: qsfx COMMAND"), (["-h"], "usage: qsfx COMMAND"),
             (["help"], "usage: qsfx COMMAND"), (["--version"], f"qsfx {VERSION}"),
             (["-V"], f"qsfx {VERSION}")]
    for command in COMMANDS:
        cases += [([command, "--help"], f"usage: qsfx {command} "),
                  ([command, "-h"], f"usage: qsfx {command} "),
                  (["help", command], f"usage: qsfx {command} "),
                  # --help wins wherever it stands, even after other arguments
                  ([command, "some.exe", "--help"], f"usage: qsfx {command} ")]
    for args, first in cases:
        result = run(QSFX, *args)
        assert result.returncode == 0, (args, result.stderr)
        assert result.stderr == "", args
        assert result.stdout.splitlines()[0].startswith(first), (args, result.stdout)
    assert run(QSFX, "--version").stdout == f"qsfx {VERSION}\n"
    # Every option the help of a command lists is one it takes: spelled as
    # listed, none is "unknown".
    for command in COMMANDS:
        text = run(QSFX, command, "--help").stdout
        for option in re.findall(r"^  (?:-\w, )?(--[a-z-]+)", text, re.M):
            result = run(QSFX, command, option, "x", cwd=tmp_path)
            assert "unknown option" not in result.stderr, (command, option, result.stderr)


def test_wrong_command_lines_get_one_line_and_where_help_is(tmp_path):
    # (arguments, first line, the command whose help is named)
    cases = [
        ([], "no command given", None),
        (["bogus"], "unknown command 'bogus'", None),
        (["--bogus"], "unknown option --bogus", None),
        (["help", "bogus"], "help takes one command name", None),
        (["info"], "no file given", "info"),
        (["info", "a.exe", "b.exe"], "more than one file given", "info"),
        (["info", "--quiet", "a.exe"], "unknown option --quiet", "info"),
        (["verify"], "no file given", "verify"),
        (["verify", "--bogus", "a.exe"], "unknown option --bogus", "verify"),
        (["extract"], "no file given", "extract"),
        (["extract", "a.zip", "-d"], "-d needs a value", "extract"),
        (["extract", "a.zip", "--destination"], "--destination needs a value", "extract"),
        (["extract", "a.zip", "--overwrite", "--skip-existing"],
         "--overwrite and --skip-existing exclude each other", "extract"),
        (["extract", "a.zip", "--password="], "a password has 1 to 254 characters", "extract"),
        (["extract", "a.zip", "b.zip"], "more than one file given", "extract"),
        (["test", "a.zip", "--overwrite"], "unknown option --overwrite", "test"),
        (["test", "a.zip", "-d", "out"], "unknown option -d", "test"),
        (["test", "--volume"], "--volume needs a value", "test"),
        (["build", "x.zip", "-o", "y.exe", "--icon"], "--icon needs a value", "build"),
    ]
    for args, first, command in cases:
        result = run(QSFX, *args, cwd=tmp_path)
        assert result.returncode == 2, (args, result.stderr)
        assert result.stdout == "", args
        see = f"see 'qsfx {command} --help'" if command else "see 'qsfx --help'"
        assert result.stderr.splitlines() == [f"qsfx: {first}", see], (args, result.stderr)
    assert list(tmp_path.iterdir()) == []


def test_long_options_take_values_both_ways_and_quiet_prints_nothing(tmp_path, sample_zip):
    if not STUB.is_file():
        pytest.fail("not built: %s (run `make build`)" % STUB, pytrace=False)
    exe = tmp_path / "s.exe"
    loud = run(QSFX, "build", sample_zip, f"--output={exe}", "--folder=C:\\Out")
    assert loud.returncode == 0 and "2 entries" in loud.stdout, loud.stderr
    quiet = run(QSFX, "build", "-q", sample_zip, "-o", tmp_path / "q.exe", "--folder", "C:\\Out")
    assert (quiet.returncode, quiet.stdout, quiet.stderr) == (0, "", "")
    assert (tmp_path / "q.exe").read_bytes() == exe.read_bytes()
    # Without a terminal there is no progress line, however long it takes.
    assert "\r" not in loud.stderr

    assert run(QSFX, "verify", "--quiet", exe).stdout == ""
    assert run(QSFX, "verify", exe).stdout == f"{exe}: OK\n"
    bad = tmp_path / "bad.exe"
    data = bytearray(exe.read_bytes())
    data[data.index(b"readme.txt")] ^= 0x20  # the name no longer agrees with the directory
    bad.write_bytes(data)
    failed = run(QSFX, "verify", "--quiet", bad)
    assert failed.returncode == 2 and "FAILED" in failed.stdout  # a failure still says so

    for args in (["extract", "--destination=" + str(tmp_path / "a"), exe],
                 ["extract", exe, "-d", tmp_path / "b", "--quiet"],
                 ["extract", "-qd", tmp_path / "c", exe]):
        result = run(QSFX, *args)
        assert result.returncode == 0, (args, result.stderr)
        assert result.stdout == ("" if any(a in ("--quiet", "-qd") for a in args)
                                 else "2 file(s) unzipped successfully\n"), args
    for folder in "abc":
        assert (tmp_path / folder / "docs" / "notes.txt").read_text() == "notes\n"
    assert run(QSFX, "test", "--quiet", exe).stdout == ""
    assert run(QSFX, "test", exe).stdout.endswith("2 file(s) OK\n")


def test_install_uninstall_and_the_manual_page(tmp_path, sample_zip):
    native = BIN.resolve().parent
    missing = [str(p) for p in (STUB, native / "qsfx.1") if not p.is_file()]
    if missing:
        pytest.fail("not built: %s (run `make build`)" % ", ".join(missing), pytrace=False)
    dest = tmp_path / "dest"
    prefix = "/opt/quillo"
    make = ["make", "-s", "-C", ROOT, f"NATIVE={native}", f"PREFIX={prefix}", f"DESTDIR={dest}"]
    done = run(*make, "install")
    assert done.returncode == 0, done.stderr
    root = dest / prefix.lstrip("/")
    files = sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())
    assert files == ["bin/qsfx", "lib/qsfx/qsfx-stub.exe", "share/man/man1/qsfx.1"]
    assert os.access(root / "bin" / "qsfx", os.X_OK)
    assert (root / "lib" / "qsfx" / "qsfx-stub.exe").read_bytes() == STUB.read_bytes()

    # The installed qsfx finds its stub in ../lib/qsfx, also when started
    # through a link from elsewhere; the result verifies.
    link = tmp_path / "elsewhere" / "qsfx"
    link.parent.mkdir()
    link.symlink_to(root / "bin" / "qsfx")
    for program in (root / "bin" / "qsfx", link):
        exe = tmp_path / (program.parent.name + ".exe")
        built = run(program, "build", sample_zip, "-o", exe)
        assert built.returncode == 0, built.stderr
        assert run(program, "verify", exe).stdout == f"{exe}: OK\n"
    assert run(root / "bin" / "qsfx", "--version").stdout == f"qsfx {VERSION}\n"

    # The manual page renders and carries every command and option.
    page = run("man", "-l", "-P", "cat", root / "share" / "man" / "man1" / "qsfx.1",
               env={**os.environ, "MANWIDTH": "100", "LC_ALL": "C", "LANG": "C"})
    assert page.returncode == 0, page.stderr
    assert "warning" not in page.stderr.lower(), page.stderr
    text = page.stdout
    assert f"qsfx {VERSION}" in text
    for command in COMMANDS:
        assert f"QSFX {command.upper()}" in text
        help_text = run(QSFX, command, "--help").stdout
        for option in re.findall(r"^  (?:-\w, )?(--[a-z-]+)", help_text, re.M):
            assert option in text, (command, option)
    assert "../lib/qsfx/" in text

    done = run(*make, "uninstall")
    assert done.returncode == 0, done.stderr
    assert [p for p in dest.rglob("*") if not p.is_dir()] == []
    assert not (root / "lib" / "qsfx").exists()


def test_install_without_a_build_says_what_is_missing(tmp_path):
    done = run("make", "-s", "-C", ROOT, f"NATIVE={tmp_path / 'none'}", f"DESTDIR={tmp_path}",
               "install")
    assert done.returncode != 0
    assert "is missing; run 'make build' first" in done.stderr
    assert list(tmp_path.iterdir()) == []


def test_printed_paths_and_names_have_control_characters_escaped(tmp_path, sample_zip):
    """Every command prints paths and names with ESC, CR and the like as \\xHH:
    a file name cannot drive the terminal or overwrite the line before it."""
    hostile = "a\x1b[31mx\rz"
    source = tmp_path / (hostile + ".zip")
    shutil.copy(sample_zip, source)
    with zipfile.ZipFile(tmp_path / "names.zip", "w") as z:
        z.writestr("ok.txt", "ok\n")
        z.writestr("e\x1b[2Jx.txt", "escape\n")
    exe = tmp_path / (hostile + ".exe")
    # (what, arguments, whether the output names the hostile path or name)
    runs = [
        ("build", ["build", source, "-o", exe, "--stub", STUB], True),
        ("build, a missing input",
         ["build", tmp_path / (hostile + "-missing.zip"), "-o", exe], True),
        ("build, a name with ESC",
         ["build", tmp_path / "names.zip", "-o", tmp_path / "n.exe", "--stub", STUB], True),
        ("info", ["info", exe], True),
        ("verify", ["verify", exe], True),
        ("verify, not a self-extractor", ["verify", source], True),
        ("info, missing", ["info", tmp_path / (hostile + "-missing.exe")], True),
        ("test", ["test", exe], False),
        ("extract", ["extract", exe, "-d", tmp_path / ("out" + hostile)], False),
        ("extract, missing", ["extract", tmp_path / (hostile + "-missing.exe")], True),
        ("test, missing", ["test", tmp_path / (hostile + "-missing.exe")], True),
        ("an unknown command", [hostile], True),
        ("an unknown option", ["verify", "--" + hostile, exe], True),
    ]
    for what, args, named in runs:
        result = subprocess.run([str(QSFX)] + [str(a) for a in args], capture_output=True,
                                timeout=120)
        output = result.stdout + result.stderr
        controls = sorted({b for b in output if b < 0x20 and b not in b"\n\t"})
        assert not controls, f"{what}: {controls} in {output!r}"
        if named:
            assert b"\\x1B" in output, f"{what}: {output!r}"
        if what == "build":
            assert result.returncode == 0, output
