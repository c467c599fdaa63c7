"""Unattended runs under Wine: -quiet, -overwrite, -skip, -log and -password, and the
build-time defaults --skip-existing and --quiet-run. Every run must end by itself (the
bounded wait is a hang check, not a timing claim) with the right status, the right files
and the log's lines, and leave no window (conftest checks the screen after each test)."""

import struct
import zipfile
from pathlib import Path

import pytest

import dialog_support as d
import winelib as w

pytestmark = pytest.mark.usefixtures("built")

HANG_SECONDS = 60
FILES = {"readme.txt": "new readme\n", "docs/guide.txt": "A guide.\n" * 40}
OLD = b"old readme, keep me\n"
SECRET = {"secret.txt": "the secret\n"}
KEPT = "File %s already exists - kept."


@pytest.fixture(scope="module")
def sfx(tmp_path_factory):
    """The self-extractors, built once for the module."""
    folder = tmp_path_factory.mktemp("unattended sfx")
    made = {}
    plain = w.make_zip(folder / "plain.zip", FILES)
    made["plain"] = w.build_sfx(folder / "plain.exe", plain)
    made["defaults"] = w.build_sfx(folder / "defaults.exe", plain,
                                   extra=["--skip-existing", "--quiet-run"],
                                   folder=w.to_windows_path(folder / "default dest"))
    locked = d.encrypted_zip(folder / "locked.zip", SECRET, "open sesame")
    made["locked"] = w.build_sfx(folder / "locked.exe", locked)
    # A name that would leave the destination, carried as given (no builder check).
    unsafe = folder / "unsafe.zip"
    with zipfile.ZipFile(unsafe, "w") as z:
        z.writestr("good.txt", "good\n")
        z.writestr(zipfile.ZipInfo("../evil.txt"), "evil\n")
    data = unsafe.read_bytes()
    made["unsafe"] = w.wrap_archive(folder / "unsafe.exe", data, data.rfind(b"PK\x05\x06"))
    # Damaged data: a byte of readme.txt's deflate stream flipped (the stub CRC, which
    # ends at ArchiveStart, does not see it).
    damaged = bytearray(made["plain"].read_bytes())
    start = w.read_config(bytes(damaged))["ArchiveStart"]
    name_length, extra_length = struct.unpack_from("<HH", damaged, start + 26)
    damaged[start + 30 + name_length + extra_length + 2] ^= 0xFF
    (folder / "damaged.exe").write_bytes(bytes(damaged))
    made["damaged"] = folder / "damaged.exe"
    # A damaged stub: a byte before ArchiveStart, caught by the stub CRC at start-up.
    corrupt = bytearray(made["plain"].read_bytes())
    corrupt[0x300] ^= 0xFF
    (folder / "corrupt.exe").write_bytes(bytes(corrupt))
    made["corrupt"] = folder / "corrupt.exe"
    made["folder"] = folder
    return made


def run(exe, rest):
    """Runs EXE with the command line tail REST (exactly as given) and no answers at all;
    returns its exit status. A run that waits for anyone fails here."""
    with w.start_with_command_line(exe, w.command_line(exe, rest)) as prog:
        return prog.wait(HANG_SECONDS)


def win(path):
    return w.to_windows_path(path)


def log_lines(log):
    text = Path(log).read_bytes().decode("utf-8")
    assert text.endswith("\r\n")
    lines = text[:-2].split("\r\n")
    assert not any("\n" in line or "\r" in line for line in lines)
    return lines


@pytest.fixture
def dest(tmp_path):
    """A destination (with a blank in its path) that already holds an old readme.txt."""
    folder = tmp_path / "out dir"
    folder.mkdir()
    (folder / "readme.txt").write_bytes(OLD)
    return folder


@pytest.mark.parametrize("switches, replaced", [
    ("-quiet -overwrite", True),
    ("-quiet -skip", False),
    ("-quiet", False),  # quiet without a policy keeps the file
    ("/SILENT /Overwrite", True),
])
def test_quiet_run_over_an_existing_file(sfx, dest, tmp_path, switches, replaced):
    log = tmp_path / "my logs" / "run.log"
    log.parent.mkdir()
    status = run(sfx["plain"], ' %s -auto "%s" -log "%s"' % (switches, win(dest), win(log)))
    assert status == 0
    readme = (dest / "readme.txt").read_bytes()
    assert readme == (FILES["readme.txt"].encode() if replaced else OLD)
    assert (dest / "docs" / "guide.txt").read_text() == FILES["docs/guide.txt"]
    kept = [KEPT % win(dest / "readme.txt")]
    assert log_lines(log) == ([] if replaced else kept) + [
        "%d file(s) unzipped successfully" % (2 if replaced else 1)]
    assert sorted(p.name for p in dest.iterdir()) == ["docs", "readme.txt"]


@pytest.mark.parametrize("switch, replaced", [("-overwrite", True), ("-skip", False)])
def test_auto_with_a_policy_never_waits(sfx, dest, switch, replaced):
    """-auto keeps its dialog and meter; with a policy it asks nothing and closes itself."""
    assert run(sfx["plain"], ' -auto "%s" %s' % (win(dest), switch)) == 0
    readme = (dest / "readme.txt").read_bytes()
    assert readme == (FILES["readme.txt"].encode() if replaced else OLD)


# The switches after the folder, or between -auto and an unquoted folder (the
# rest of the line, blank included): the blank after an unquoted value must
# not join -auto and the folder.
@pytest.mark.parametrize("line", [' -auto "{dest}" -skip -log "{log}"',
                                  " -auto -skip -log {log} {dest}"])
def test_log_is_appended_and_works_without_quiet(sfx, dest, tmp_path, line):
    log = tmp_path / "run.log"
    log.write_bytes(b"earlier line\r\n")
    assert " " not in win(log)
    assert run(sfx["plain"], line.format(dest=win(dest), log=win(log))) == 0
    # Without quiet the log gets the boxes' messages; the dialog's own status line is
    # not a box.
    assert log_lines(log) == ["earlier line", KEPT % win(dest / "readme.txt")]


def test_unsafe_name_is_an_error(sfx, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    log = tmp_path / "run.log"
    assert run(sfx["unsafe"], ' -quiet -auto "%s" -log "%s"' % (win(out), win(log))) == 2
    assert log_lines(log) == [
        "Unsafe file name in archive: ../evil.txt - unzip operation cancelled."]
    assert not (tmp_path / "evil.txt").exists()
    # Every listed name is checked before the first file is written.
    assert list(out.iterdir()) == []


def test_unwritable_destination_is_an_error(sfx, tmp_path):
    blocker = tmp_path / "blocker"
    blocker.write_bytes(b"a file where a folder should be\n")
    log = tmp_path / "run.log"
    target = blocker / "out"
    assert run(sfx["plain"], ' -quiet -auto "%s" -log "%s"' % (win(target), win(log))) == 2
    lines = log_lines(log)
    assert len(lines) == 1 and lines[0].startswith('Could not create "%s' % win(blocker)), lines
    assert blocker.read_bytes() == b"a file where a folder should be\n"


def test_damaged_archive_is_an_error(sfx, dest, tmp_path):
    log = tmp_path / "run.log"
    status = run(sfx["damaged"], ' -quiet -overwrite -auto "%s" -log "%s"' % (win(dest), win(log)))
    assert status == 2
    lines = log_lines(log)
    assert len(lines) == 1, lines
    assert lines[0].startswith("ZIP damaged: file %s: " % win(dest / "readme.txt")), lines
    assert (dest / "readme.txt").read_bytes() == OLD  # never replaced by a bad file
    assert sorted(p.name for p in dest.iterdir()) == ["readme.txt"]


def test_damaged_stub_is_refused_without_a_box(sfx, tmp_path):
    out = tmp_path / "out"
    log = tmp_path / "run.log"
    assert run(sfx["corrupt"], ' -quiet -auto "%s" -log "%s"' % (win(out), win(log))) == 2
    assert log_lines(log) == ["Quillo Self-Extractor header corrupt.  Possible cause:  bad disk "
                              "or file transfer error"]
    assert not out.exists()


@pytest.mark.parametrize("password, status, message", [
    ("\"open sesame\"", 0, None),
    ("barley", 2, "Incorrect password specified"),
    (None, 2, "No password specified"),
])
def test_encrypted_archive_with_a_password_switch(sfx, tmp_path, password, status, message):
    out = tmp_path / "out"
    out.mkdir()
    log = tmp_path / "run.log"
    rest = ' -quiet -auto "%s" -log "%s"' % (win(out), win(log))
    if password:
        rest += " -password " + password
    assert run(sfx["locked"], rest) == status
    if message is None:
        assert (out / "secret.txt").read_text() == SECRET["secret.txt"]
        assert log_lines(log) == ["1 file(s) unzipped successfully"]
    else:
        # The message names no file: the log puts the entry in front of it.
        lines = log_lines(log)
        assert len(lines) == 1 and lines[0].endswith("secret.txt: " + message), lines
        assert list(out.iterdir()) == []


def test_password_switch_skips_the_prompt_in_the_dialog(sfx, tmp_path):
    out = tmp_path / "out"
    assert run(sfx["locked"], ' -auto "%s" -password "open sesame"' % win(out)) == 0
    assert (out / "secret.txt").read_text() == SECRET["secret.txt"]


def test_log_that_cannot_be_opened_writes_nothing(sfx, tmp_path):
    out = tmp_path / "out"
    log = tmp_path / "missing folder" / "run.log"
    assert run(sfx["plain"], ' -quiet -auto "%s" -log "%s"' % (win(out), win(log))) == 2
    assert not out.exists()
    assert not log.exists()


@pytest.mark.parametrize("rest", [" -quiet -log", ' -quiet -password ""'])
def test_switch_without_its_value_is_refused(sfx, tmp_path, rest):
    out = tmp_path / "out"
    assert run(sfx["plain"], ' -auto "%s"%s' % (win(out), rest)) == 2
    assert not out.exists()


def test_help_box_lists_the_switches(sfx):
    with w.start_with_command_line(sfx["plain"], w.command_line(sfx["plain"], " -help")) as prog:
        box = w.message_box(30000, w.TITLE)
        assert box, "no help box"
        text = w.box_summary(box)[1]
        for switch in ("-quiet", "-overwrite", "-skip", "-log FILE", "-password", "-auto"):
            assert switch in text
        assert w.answer("OK", 10000, w.TITLE)
        assert prog.wait(HANG_SECONDS) == 0


def test_build_time_defaults_and_their_overrides(sfx, tmp_path):
    """--quiet-run and --skip-existing: no window and the old file kept; -overwrite beats
    the skip flag; -noquiet brings the dialog back."""
    default_dest = sfx["folder"] / "default dest"
    default_dest.mkdir(exist_ok=True)
    (default_dest / "readme.txt").write_bytes(OLD)
    log = tmp_path / "run.log"
    assert run(sfx["defaults"], ' -log "%s"' % win(log)) == 0
    assert (default_dest / "readme.txt").read_bytes() == OLD
    assert log_lines(log) == [KEPT % win(default_dest / "readme.txt"),
                              "1 file(s) unzipped successfully"]
    assert run(sfx["defaults"], " -overwrite") == 0
    assert (default_dest / "readme.txt").read_text() == FILES["readme.txt"]
    exe = sfx["defaults"]
    with w.start_with_command_line(exe, w.command_line(exe, " -noquiet")) as prog:
        title = w.main_dialog_title(exe.name)
        assert w.wait_window(title, 30000), "no dialog with -noquiet"
        w.click(title, 2)  # Close
        assert prog.wait(HANG_SECONDS) == 0


def test_qsfx_refuses_overwrite_with_skip_and_names_the_flags(sfx, tmp_path):
    plain = sfx["folder"] / "plain.zip"
    done = w.qsfx("build", plain, "-o", tmp_path / "x.exe", "--overwrite", "--skip-existing",
                  check=False)
    assert done.returncode == 2 and "exclude each other" in done.stderr
    info = w.qsfx("info", sfx["defaults"]).stdout
    assert "skip-existing" in info and "quiet-run" in info


def test_quiet_installer_runs_its_program_and_passes_the_rest_on(tmp_path):
    """Installer mode built quiet, with a start-up prompt: no prompt (quiet means consent),
    no dialog; the program runs in its temporary folder with what follows "--" (our
    switch words included, as typed) and its status is the self-extractor's."""
    from test_installer import MARKER_PROGRAM, payload, read_marker
    marker = tmp_path / "marker.txt"
    source = MARKER_PROGRAM.replace("MARKER", win(marker).replace("\\", "\\\\"))
    program = d.compile_program(source, tmp_path / "setup.exe", gui=True)
    temp = tmp_path / "temp"
    temp.mkdir()
    exe = w.build_sfx(tmp_path / "inst.exe", payload(tmp_path, program), prompt="Install?",
                      extra=["--run", "setup.exe /quiet", "--temp", "--quiet-run"])
    log = tmp_path / "run.log"
    with w.windows_environment(TMP=win(temp), TEMP=win(temp)):
        assert run(exe, ' -log "%s" -- -noquiet /S "two words"' % win(log)) == 3
    seen = read_marker(marker)
    folder = seen["folder"].rstrip("\\")
    assert seen["line"] == '"%s\\setup.exe" /quiet -noquiet /S "two words"' % folder
    assert seen["beside"] == "beside"
    assert log_lines(log) == ["2 file(s) unzipped successfully"]
    assert list(temp.iterdir()) == []
