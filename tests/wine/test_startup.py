"""The stub's start-up under Wine: the checks that refuse a damaged or
unfinished self-extractor (with their exact messages, icons and exit
statuses), the "-info" switch, the Windows version test and the start-up
prompt. First, the harness itself is checked against a plain message box."""

import shutil

import pytest

import winelib as w
from winelib import IDCANCEL, IDNO, IDOK, IDYES, TITLE

# ---- the harness reads message boxes right --------------------------------


@pytest.mark.parametrize("style, icon, buttons, press, status", [
    (w.MB_OK | w.MB_ICONHAND, "hand", ["OK"], "OK", IDOK),
    (w.MB_YESNO | w.MB_ICONQUESTION, "question", ["Yes", "No"], "No", IDNO),
    (w.MB_YESNO, "none", ["Yes", "No"], "Yes", IDYES),
    (w.MB_OKCANCEL | w.MB_ICONEXCLAMATION, "exclamation", ["OK", "Cancel"], str(IDCANCEL),
     IDCANCEL),
    (w.MB_OK | w.MB_ICONASTERISK, "asterisk", ["OK"], "ok", IDOK),
])
def test_harness_reads_and_answers_a_message_box(style, icon, buttons, press, status):
    with w.start(w.MSGBOX, hex(style), "Box title", "First line\nsecond \"line\"") as prog:
        box = w.message_box()
        assert w.box_summary(box) == ("Box title", "First line\nsecond \"line\"", icon, buttons)
        assert box["default"] == box["buttons"][0]["id"]
        assert w.answer(press)
        assert prog.wait() == status


@pytest.mark.parametrize("rest", [' cmdline -auto "C:\\out dir" x', ' cmdline  "', ' cmdline'])
def test_harness_starts_a_program_with_an_exact_command_line(rest):
    line = w.command_line(w.MSGBOX, rest)
    with w.start_with_command_line(w.MSGBOX, line) as prog:
        box = w.message_box()
        assert box["title"] == "cmdline" and box["text"] == line
        assert w.answer("OK")
        assert prog.wait() == 7


def test_harness_kill_ends_the_program_started_with_a_command_line():
    with w.start_with_command_line(w.MSGBOX, w.command_line(w.MSGBOX, " cmdline")) as prog:
        assert w.wait_window("cmdline") is not None
        prog.kill()
        assert w.wait_gone("cmdline", 5000)


def test_harness_tells_two_message_boxes_apart_by_title():
    with w.start(w.MSGBOX, "0x0", "First box", "one") as first, \
            w.start(w.MSGBOX, "0x1", "Second box", "two") as second:
        assert w.message_box(title="Second box")["text"] == "two"
        assert w.message_box(title="First")["text"] == "one"
        assert w.answer("Cancel", title="Second box")
        assert second.wait() == IDCANCEL
        assert first.running
        assert w.answer("OK", title="First box")
        assert first.wait() == IDOK


def test_harness_sets_and_restores_the_windows_environment():
    def tmp_and_temp():
        done = w.wine_run(["cmd", "/c", "echo", "%TMP%^|%TEMP%"])
        assert done.returncode == 0
        return done.stdout.strip()

    before = tmp_and_temp()
    assert "%" not in before  # both are set in a fresh prefix
    with w.windows_environment(TMP="C:\\qsfx tmp", TEMP=None):
        assert tmp_and_temp() == "C:\\qsfx tmp|%TEMP%"
    assert tmp_and_temp() == before


def test_harness_reports_what_is_not_there():
    assert w.message_box(timeout_ms=200) is None
    assert w.wait_window("No such window", timeout_ms=200) is None
    assert w.controls("No such window", timeout_ms=200) is None
    assert not w.answer("OK", timeout_ms=200)


# ---- self-extractors to start -----------------------------------------------

FILES = {"readme.txt": "Quillo test archive\r\n" * 20, "data/numbers.bin": bytes(range(256)) * 8}
FOLDER_TEXT = "C:\\qsfx-out"
INFO_TEXT = "-win32 -le -overwrite"


@pytest.fixture(scope="module")
def archive(tmp_path_factory, built):
    return w.make_zip(tmp_path_factory.mktemp("zip") / "sample.zip", FILES)


@pytest.fixture
def make_sfx(tmp_path, archive):
    """Builds a self-extractor NAME in the test's folder with builder options."""
    def make(name="sample.exe", **options):
        options.setdefault("folder", FOLDER_TEXT)
        options.setdefault("info", INFO_TEXT)
        return w.build_sfx(tmp_path / name, archive, **options)
    return make


def expect_message_then_exit(exe, args, text, icon, buttons=("OK",), press="OK",
                             status=w.EXIT_REFUSED, title=TITLE):
    """Starts EXE, finds exactly this message box, presses PRESS and checks
    the exit status; no main dialog comes up on the way."""
    with w.start(exe, *args) as prog:
        box = w.message_box()
        assert box is not None, "no message box"
        assert w.box_summary(box) == (title, text, icon, list(buttons))
        assert w.answer(press)
        assert prog.wait() == status
    return box


def expect_main_dialog(exe, args=(), before=None):
    """Starts EXE, which must pass start-up and show its main dialog (after
    BEFORE(prog) has dealt with anything on the way); returns the dialog's
    controls, then closes it: exit status 0."""
    title = w.main_dialog_title(exe.name)
    with w.start(exe, *args) as prog:
        if before:
            before(prog)
        dialog = w.controls(title)
        assert dialog is not None, "no main dialog; message box: %r; windows: %r" % (
            w.message_box(timeout_ms=0), w.list_windows())
        assert dialog["title"] == title
        assert w.click(title, IDCANCEL)  # Close
        assert prog.wait() == w.EXIT_NORMAL
    return dialog


# ---- a good file ------------------------------------------------------------


def test_good_self_extractor_reaches_the_main_dialog(make_sfx):
    dialog = expect_main_dialog(make_sfx("good.exe"))
    assert w.control(dialog, 106)["text"] == FOLDER_TEXT


def test_started_from_a_drive_root_the_current_folder_is_that_root(make_sfx, tmp_path):
    # The folder "." stands for the current folder, which start-up sets from
    # the program's path: at a drive's root that is the drive itself.
    root = tmp_path / "drive"
    root.mkdir()
    exe = make_sfx("root.exe", folder=".")
    shutil.move(str(exe), root / exe.name)
    with w.drive_letter("q", root):
        with w.start_with_command_line(root / exe.name, '"Q:\\root.exe"') as prog:
            title = w.main_dialog_title(exe.name)
            dialog = w.controls(title)
            assert dialog is not None, "no main dialog: %r" % w.message_box(timeout_ms=0)
            assert w.control(dialog, 106)["text"] == "Q:\\"
            assert w.click(title, IDCANCEL)
            assert prog.wait() == w.EXIT_NORMAL


# ---- the command line as the program receives it ---------------------------------


@pytest.mark.parametrize("rest, quoted, extracted_to", [
    (" -auto", True, "header"),                       # the tail begins with a space
    ("-auto", True, "header"),                        # nothing between quote and switch
    (" /AUTO {out}\\out dir", False, "out dir"),      # unquoted: the whole rest
    (' -Auto  "{out}\\quoted dir" more', True, "quoted dir"),
    (" {out}\\a-b -auto", True, None),                # the first '-' is inside a path
    (" -aut", True, None),                            # too short for a keyword
], ids=["space", "no-space", "unquoted-program", "quoted-folder", "minus-in-path", "short"])
def test_command_line_tail_and_auto_switch(make_sfx, tmp_path, rest, quoted, extracted_to):
    exe = make_sfx("tail.exe", folder=w.to_windows_path(tmp_path / "header"))
    line = w.command_line(exe, rest.format(out=w.to_windows_path(tmp_path)), quoted=quoted)
    with w.start_with_command_line(exe, line) as prog:
        if extracted_to:
            # Automatic mode: the run starts and the dialog closes by itself.
            assert prog.wait(30) == w.EXIT_NORMAL
        else:
            title = w.main_dialog_title(exe.name)
            assert w.wait_window(title) is not None
            assert w.message_box(timeout_ms=1000) is None and prog.running
            assert w.click(title, IDCANCEL)
            assert prog.wait() == w.EXIT_NORMAL
    for folder in ("header", "out dir", "quoted dir"):
        assert (tmp_path / folder / "readme.txt").exists() == (folder == extracted_to), folder
    if extracted_to:
        assert (tmp_path / extracted_to / "data" / "numbers.bin").read_bytes() == \
            FILES["data/numbers.bin"]


# ---- refusals ------------------------------------------------------------------


def change_stub_byte(exe):
    # A reserved byte of the StubConfig: inside the stub image and covered by
    # the stub CRC in both ranges, yet read by nothing.
    w.patch_bytes(exe, w.read_config(exe)["offset"] + 33)


def change_header_text(exe):
    w.patch_bytes(exe, w.read_config(exe)["HeaderOffset"] + 3)


def change_pe_checksum(exe):
    w.patch_bytes(exe, w.pe_headers(exe)["checksum_offset"])


def change_end_record(exe):
    w.patch_bytes(exe, w.read_config(exe)["EocdOffset"] + 1)


def truncate_in_archive(exe):
    data = exe.read_bytes()
    exe.write_bytes(data[:w.read_config(data)["EocdOffset"] + 2])


def wrong_entry_point_check(exe):
    w.patch_config(exe, reseal=True, EntryPointCheck=w.read_config(exe)["EntryPointCheck"] + 1)


def mark_incomplete(exe):
    w.patch_config(exe, reseal=True, CompleteMarker=0)


@pytest.mark.parametrize("options, damage, args, text", [
    ({}, change_stub_byte, (), w.HEADER_CORRUPT),
    ({"crc_after_headers": True}, change_stub_byte, (), w.HEADER_CORRUPT),
    ({}, change_header_text, (), w.HEADER_CORRUPT),
    ({"crc_after_headers": True}, change_header_text, (), w.HEADER_CORRUPT),
    ({}, change_pe_checksum, (), w.HEADER_CORRUPT),
    # The checks come before "-info".
    ({}, change_stub_byte, ("-info",), w.HEADER_CORRUPT),
    ({}, change_end_record, (), w.MSG_DAMAGED),
    ({"no_stub_crc": True}, truncate_in_archive, (), w.MSG_DAMAGED),
    ({}, wrong_entry_point_check, (), w.MSG_DAMAGED),
    ({}, wrong_entry_point_check, ("-info",), w.MSG_DAMAGED),
    ({}, mark_incomplete, (), w.MSG_INCOMPLETE),
], ids=["stub-byte", "stub-byte-0x800", "header-text", "header-text-0x800", "pe-checksum",
        "stub-byte-info", "end-record", "truncated", "entry-point", "entry-point-info",
        "incomplete"])
def test_damaged_file_is_refused(make_sfx, options, damage, args, text):
    exe = make_sfx(**options)
    damage(exe)
    expect_message_then_exit(exe, args, text, "hand")


def test_unpatched_stub_says_it_is_incomplete(tmp_path, stub):
    exe = tmp_path / "bare.exe"
    shutil.copyfile(stub, exe)
    expect_message_then_exit(exe, (), w.MSG_INCOMPLETE, "hand")


# ---- what the stub CRC leaves alone ---------------------------------------------


def change_dos_stub_text(exe):
    # "This program cannot be run in DOS mode" lies in front of the PE headers.
    data = exe.read_bytes()
    at = data.find(b"DOS mode")
    assert 0 < at < w.pe_headers(data)["e_lfanew"]
    w.patch_bytes(exe, at, b"dos")


@pytest.mark.parametrize("options, damage", [
    ({"crc_after_headers": True}, None),
    ({"crc_after_headers": True}, change_pe_checksum),
    ({"crc_after_headers": True}, change_dos_stub_text),
    ({"no_stub_crc": True}, change_stub_byte),
], ids=["0x800", "0x800-pe-checksum", "0x800-dos-stub", "no-stub-crc"])
def test_changes_outside_the_crc_range_are_tolerated(make_sfx, options, damage):
    exe = make_sfx(**options)
    if damage:
        damage(exe)
    expect_main_dialog(exe)


@pytest.mark.parametrize("crc_after_headers", [True, False], ids=["0x800", "without-0x800"])
def test_code_signature(make_sfx, tmp_path, crc_after_headers):
    key, cert = w.make_test_certificate(tmp_path)
    built = make_sfx("unsigned.exe", crc_after_headers=crc_after_headers)
    signed = w.sign(built, tmp_path / "signed.exe", key, cert)
    assert signed.stat().st_size > built.stat().st_size
    if crc_after_headers:
        expect_main_dialog(signed)
    else:
        expect_message_then_exit(signed, (), w.HEADER_CORRUPT, "hand")


# ---- "-info" -------------------------------------------------------------------


NO_INFO_TEXT = "This self-extractor carries no information text.\nNothing was unzipped."


@pytest.mark.parametrize("args", [("-info",), ("C:\\some dir", "x", "-info")],
                         ids=["alone", "last"])
def test_info_switch_shows_the_info_text(make_sfx, args):
    expect_message_then_exit(make_sfx(), args, INFO_TEXT, "none", status=w.EXIT_NORMAL)


def test_info_switch_with_no_info_text_says_that_nothing_was_unzipped(make_sfx):
    expect_message_then_exit(make_sfx(info=""), ("-info",), NO_INFO_TEXT, "none",
                             status=w.EXIT_NORMAL)


def test_info_inside_a_word_is_no_switch(make_sfx):
    expect_main_dialog(make_sfx(), ("foo-information",))


def test_a_folder_ending_in_info_is_extracted_into(make_sfx, tmp_path):
    # Once a folder named like this showed the info box, unzipped nothing
    # and ended with status 0.
    exe = make_sfx("release.exe")
    target = tmp_path / "release-info"
    line = w.command_line(exe, " -auto " + w.to_windows_path(target))
    with w.start_with_command_line(exe, line) as prog:
        assert prog.wait(30) == w.EXIT_NORMAL, w.message_box(timeout_ms=0)
    assert (target / "readme.txt").read_bytes() == FILES["readme.txt"].encode()
    assert (target / "data" / "numbers.bin").read_bytes() == FILES["data/numbers.bin"]


def test_info_switch_is_case_sensitive(make_sfx):
    expect_main_dialog(make_sfx(), ("-INFO",))


def test_info_switch_comes_before_the_version_and_complete_marker(make_sfx):
    exe = make_sfx("info-first.exe")
    mark_incomplete(exe)
    with w.windows_version(exe.name, "win31"):
        expect_message_then_exit(exe, ("-info",), INFO_TEXT, "none", status=w.EXIT_NORMAL)


# ---- the Windows version -------------------------------------------------------


def test_old_windows_is_refused(make_sfx):
    exe = make_sfx("oldwin.exe")
    with w.windows_version(exe.name, "win31"):
        expect_message_then_exit(exe, (), w.MSG_NEEDS_WIN32, "none")


@pytest.mark.parametrize("version, browse", [("nt351", False), ("nt40", True), ("win95", True)])
def test_windows_version_decides_folder_browsing(make_sfx, version, browse):
    exe = make_sfx("ver-%s.exe" % version)
    with w.windows_version(exe.name, version):
        dialog = expect_main_dialog(exe)
    assert (w.control(dialog, 115) is not None) == browse


# ---- the start-up prompt -------------------------------------------------------

PROMPT = "Install the Quillo sample files?"
CAPTION = "Sample Setup"


@pytest.mark.parametrize("options, title, buttons, press, goes_on", [
    ({}, TITLE, ["OK"], "OK", True),
    ({"prompt_ok_cancel": True}, TITLE, ["OK"], "OK", True),
    ({"prompt_question": True}, TITLE, ["Yes", "No"], "Yes", True),
    ({"prompt_question": True}, TITLE, ["Yes", "No"], "No", False),
    ({"prompt_question": True, "prompt_ok_cancel": True}, TITLE, ["OK", "Cancel"], "OK", True),
    ({"prompt_question": True, "prompt_ok_cancel": True}, TITLE, ["OK", "Cancel"], "Cancel",
     False),
    ({"caption": CAPTION}, CAPTION, ["OK"], "OK", True),
    ({"caption": "", "prompt_question": True}, TITLE, ["Yes", "No"], "No", False),
], ids=["ok", "ok-cancel-alone", "yes", "no", "ok-of-ok-cancel", "cancel", "caption",
        "empty-caption"])
def test_startup_prompt(make_sfx, options, title, buttons, press, goes_on):
    exe = make_sfx(prompt=PROMPT, **options)

    def prompt(prog):
        box = w.message_box()
        assert box is not None, "no start-up prompt"
        assert w.box_summary(box) == (title, PROMPT, "none", buttons)
        assert w.answer(press)

    if goes_on:
        expect_main_dialog(exe, before=prompt)
    else:
        with w.start(exe) as prog:
            prompt(prog)
            assert prog.wait() == w.EXIT_DECLINED


def test_caption_is_ignored_without_its_flag(make_sfx):
    exe = make_sfx(prompt=PROMPT, caption=CAPTION)
    flags = w.read_config(exe)["Flags"]
    assert flags & w.FLAG_CAPTION
    w.patch_config(exe, reseal=True, Flags=flags & ~w.FLAG_CAPTION)
    expect_main_dialog(exe, before=lambda prog: expect_prompt_title(TITLE))


def expect_prompt_title(title):
    box = w.message_box()
    assert box is not None and box["title"] == title
    assert w.answer("OK")


def test_no_prompt_without_header_texts(make_sfx):
    # HeaderOffset 0: no texts at all, so neither prompt nor folder nor info.
    exe = make_sfx(prompt=PROMPT)
    w.patch_config(exe, reseal=True, HeaderOffset=0)
    dialog = expect_main_dialog(exe)
    assert w.control(dialog, 106)["text"] != FOLDER_TEXT
    expect_message_then_exit(exe, ("-info",), NO_INFO_TEXT, "none", status=w.EXIT_NORMAL)
