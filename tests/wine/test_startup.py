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


def test_harness_reports_what_is_not_there():
    assert w.message_box(timeout_ms=200) is None
    assert w.wait_window("No such window", timeout_ms=200) is None
    assert w.controls("No such window", timeout_ms=200) is None
    assert not w.answer("OK", timeout_ms=200)
