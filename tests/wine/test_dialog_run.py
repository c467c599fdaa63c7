"""A run as the user sees it, under Wine: the status line or the meter (and
the meter's painting, checked pixel by pixel), the abort question during a
long extraction, and the password prompt."""

import shutil
import subprocess
import zipfile

import pytest

import dialog_support as d
from dialog_support import probe_tool  # noqa: F401 (fixtures)
import winelib as w

pytestmark = pytest.mark.usefixtures("built")

WRONG_PASSWORD = "Incorrect password specified"
NO_PASSWORD = "No password specified"


def overwrite_question(path):
    box = d.expect_box("File %s already exists.  Overwrite file?" % w.to_windows_path(path),
                       buttons=("Yes", "No", "Cancel"))
    return box


# ---- status line or meter ---------------------------------------------------


def sfx_with_end_record_at(folder, target, name):
    """A self-extractor whose end record lies exactly at TARGET: a small
    first entry, then a stored filler whose size is adjusted until the
    builder puts the end record there."""
    filler = 4096
    for _ in range(3):
        archive = folder / (name + ".zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr(zipfile.ZipInfo("first.txt", (2020, 1, 1, 0, 0, 0)), "first\n")
            z.writestr(zipfile.ZipInfo("filler.bin", (2020, 1, 1, 0, 0, 0)), b"\0" * filler)
        exe = w.build_sfx(folder / (name + ".exe"), archive)
        eocd = w.read_config(exe)["EocdOffset"]
        if eocd == target:
            return exe
        filler += target - eocd
    raise AssertionError("could not place the end record at 0x%x" % target)


@pytest.mark.parametrize("eocd, meter_at_once", [(0x7FFFF, False), (0x80000, True)])
def test_meter_at_once_only_from_end_record_0x80000(tmp_path, eocd, meter_at_once):
    exe = sfx_with_end_record_at(tmp_path, eocd, "e%x" % eocd)
    out = tmp_path / "out"
    out.mkdir()
    (out / "first.txt").write_text("mine")
    (out / "filler.bin").write_text("mine")
    with d.dialog(exe) as (prog, title):
        d.set_folder(title, out)
        w.click(title, d.ID_UNZIP)
        overwrite_question(out / "first.txt")
        c = d.controls_by_id(title)
        assert c[d.ID_METER]["visible"] == meter_at_once
        assert c[d.ID_STATUS]["visible"] == (not meter_at_once)
        w.answer("No")
        # While the question is up the reveal timer waits; the status line
        # names the entry being unzipped as long as the meter is hidden.
        overwrite_question(out / "filler.bin")
        c = d.controls_by_id(title)
        assert c[d.ID_METER]["visible"] == meter_at_once
        w.answer("No")
        d.expect_box(d.unzipped_text(0))
        w.answer("OK")
        c = d.controls_by_id(title)
        # Once the meter has replaced the status line, the line stays hidden.
        assert not c[d.ID_METER]["visible"]
        assert c[d.ID_STATUS]["visible"] == (not meter_at_once)
        assert c[d.ID_STATUS]["text"] == d.unzipped_text(0)
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0


def test_status_line_names_the_entry_being_unzipped(tmp_path):
    exe = d.build_sample(tmp_path)
    out = tmp_path / "out"
    (out / "docs").mkdir(parents=True)
    (out / "docs" / "guide.txt").write_text("mine")
    with d.dialog(exe) as (prog, title):
        d.set_folder(title, out)
        w.click(title, d.ID_UNZIP)
        overwrite_question(out / "docs" / "guide.txt")
        c = d.controls_by_id(title)
        assert c[d.ID_STATUS]["text"] == "Unzipping readme.txt"
        assert c[d.ID_STATUS]["visible"] and not c[d.ID_METER]["visible"]
        w.answer("Yes")
        d.expect_box(d.unzipped_text(3))
        w.answer("OK")
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0


def pixel_rows(shot, left, top, width, height):
    """The client area's pixels as rows of (r, g, b), read with imagemagick."""
    import subprocess
    raw = subprocess.run(["convert", str(shot), "-crop", "%dx%d+%d+%d" % (width, height, left, top),
                          "+repage", "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    assert len(raw) == width * height * 3
    return [[tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]


@pytest.mark.parametrize("position, split", [(0, 0), (33, 66), (50, 100), (100, 200)])
def test_meter_paints_the_split_and_inverts_the_text(tmp_path, probe_tool, position, split):
    exe = d.build_sample(tmp_path)
    with d.dialog(exe) as (prog, title):
        values = [int(v) for v in d.probe(probe_tool, "meter", title, position, 200)]
        left, top, width, height = values[:4]
        filled, rest = tuple(values[4:7]), tuple(values[7:10])
        assert (width, values[10], values[11]) == (200, 100, position)
        rows = pixel_rows(w.screenshot(tmp_path / "meter.png"), left, top, width, height)
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0
    # The bottom row holds no text: filled up to the split, unfilled after it.
    bottom = rows[-1]
    assert bottom[:split] == [filled] * split
    assert bottom[split:] == [rest] * (width - split)
    # The text "Unzipping " is centred over the whole control (its trailing
    # blank included) and drawn, smoothed, in the other half's colour on each
    # side of the split: every pixel that is not background is text.
    def is_text(x, colour):
        return colour != (filled if x < split else rest)
    text = [(x, y) for y, row in enumerate(rows) for x, colour in enumerate(row)
            if is_text(x, colour)]
    assert len(text) > 40, "no text drawn"
    columns = [x for x, _ in text]
    assert abs((min(columns) + max(columns)) / 2 - width / 2) <= 4
    in_filled = [(x, y) for x, y in text if x < split]
    in_rest = [(x, y) for x, y in text if x >= split]
    # Text pixels lean toward the other half's colour.
    for x, y in in_filled:
        assert distance(rows[y][x], rest) < distance(filled, rest)
    for x, y in in_rest:
        assert distance(rows[y][x], filled) < distance(filled, rest)
    if split == 100:
        assert len(in_filled) > 20 and len(in_rest) > 20


def distance(a, b):
    return sum((p - q) ** 2 for p, q in zip(a, b))


# ---- the abort question -------------------------------------------------------


def wait_for_run(title):
    """Waits until the meter shows (an archive whose end record lies beyond
    512 KiB shows it at once)."""
    def running():
        info = w.controls(title, 2000)
        return info and w.control(info, d.ID_METER)["visible"]
    assert w.wait_until(running, timeout=20), "the run did not start"


def test_escape_asks_to_abort_no_continues_yes_aborts(tmp_path, probe_tool):
    exe, size = d.build_large(tmp_path)
    out = tmp_path / "out"
    with d.dialog(exe) as (prog, title):
        d.set_folder(title, out)
        w.click(title, d.ID_UNZIP)
        wait_for_run(title)
        # The meter moves with the bytes written (a share of TotalSize).
        assert w.wait_until(lambda: int(d.probe(probe_tool, "meterpos", title)[0]) > 0,
                            timeout=20, interval=0.01)
        w.key(title, d.VK_ESCAPE)
        box = d.expect_box("Abort unzip operation?", icon="question", buttons=("Yes", "No"))
        assert box["default"] == 7
        # Enter answers the default, No: the run goes on.
        w.key("hwnd:" + box["hwnd"], d.VK_RETURN)
        assert w.wait_gone("hwnd:" + box["hwnd"])
        assert prog.running
        w.key(title, d.VK_ESCAPE)
        d.expect_box("Abort unzip operation?", icon="question", buttons=("Yes", "No"))
        w.answer("Yes")
        assert w.wait_gone(title)
        assert prog.wait() == 2
    # The file being written when the run stopped is removed with its
    # temporary name; the files completed before it stay whole.
    written = [p.stat().st_size for p in out.glob("big*.bin")]
    assert all(s == size for s in written)
    assert sorted(p.name for p in out.iterdir() if p.name not in
                  {q.name for q in out.glob("big*.bin")}) == []


def test_a_click_on_a_button_during_a_run_asks_too(tmp_path, probe_tool):
    exe, _ = d.build_large(tmp_path)
    with d.dialog(exe) as (prog, title):
        d.set_folder(title, tmp_path / "out")
        w.click(title, d.ID_UNZIP)
        wait_for_run(title)
        # A left button press on Close: the button itself never sees it.
        d.probe(probe_tool, "lclick", title, d.ID_CLOSE)
        d.expect_box("Abort unzip operation?", icon="question", buttons=("Yes", "No"))
        w.answer("Yes")
        assert prog.wait(30) == 2


def test_a_run_of_small_files_stays_responsive(tmp_path, probe_tool):
    """Thousands of small files, one write each: the pump still looks at the
    queue every few tens of milliseconds, so the reveal timer shows the meter
    and a click on Close is answered while files are still to come."""
    total = 4000
    files = {"d%02d/f%04d.txt" % (n // 200, n): "line %d\n" % n * 20 for n in range(total)}
    exe = w.build_sfx(tmp_path / "many.exe", w.make_zip(tmp_path / "many.zip", files))
    out = tmp_path / "out"

    def written():
        return sum(1 for _ in out.rglob("f*.txt"))
    with d.dialog(exe) as (prog, title):
        d.set_folder(title, out)
        w.click(title, d.ID_UNZIP)
        assert w.wait_until(lambda: written() >= 50, timeout=60), "the run did not start"
        # Its end record lies before 512 KiB and no file fills a 2048-byte
        # block: only the timer, dispatched by the pump, shows the meter.
        wait_for_run(title)
        d.probe(probe_tool, "lclick", title, d.ID_CLOSE)
        d.expect_box("Abort unzip operation?", icon="question", buttons=("Yes", "No"))
        assert written() < total, "the click was answered only after the run"
        w.answer("Yes")
        assert prog.wait(30) == 2
    assert written() < total
    assert not [p for p in out.rglob("*") if p.is_file() and not p.name.startswith("f")]


# ---- password ---------------------------------------------------------------

SECRET_FILES = {"secret.txt": "the treasure is under the old oak\n"}


@pytest.fixture
def locked(tmp_path):
    archive = d.encrypted_zip(tmp_path / "locked.zip", SECRET_FILES, "open sesame")
    return w.build_sfx(tmp_path / "locked.exe", archive)


def type_password(text, press="OK"):
    assert w.wait_window(d.PASSWORD_TITLE, 10000), "no password prompt"
    assert w.set_text(d.PASSWORD_TITLE, d.ID_PASSWORD, text)
    w.click(d.PASSWORD_TITLE, 1 if press == "OK" else 2)


def test_right_password_extracts(locked, tmp_path):
    out = tmp_path / "out"
    with d.dialog(locked) as (prog, title):
        d.set_folder(title, out)
        w.click(title, d.ID_UNZIP)
        prompt = d.controls_by_id(d.PASSWORD_TITLE)
        assert prompt[401]["text"] == ("This self-extracting Zip file is password protected."
                                       "\n\nPlease type the &password:")
        # OK on an empty edit is ignored.
        w.click(d.PASSWORD_TITLE, 1)
        assert w.wait_window(d.PASSWORD_TITLE, 500)
        type_password("open sesame")
        d.expect_box(d.unzipped_text(1))
        w.answer("OK")
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0
    assert (out / "secret.txt").read_text() == SECRET_FILES["secret.txt"]


def test_wrong_password_ends_the_run(locked, tmp_path):
    with d.dialog(locked) as (prog, title):
        d.set_folder(title, tmp_path / "out")
        w.click(title, d.ID_UNZIP)
        type_password("open barley")
        d.expect_box(WRONG_PASSWORD, icon="hand")
        w.answer("OK")
        assert prog.wait() == 2


def test_without_the_encrypted_flag_there_is_no_prompt(locked, tmp_path):
    flags = w.read_config(locked)["Flags"]
    w.patch_config(locked, reseal=True, Flags=flags & ~w.FLAG_ENCRYPTED)
    with d.dialog(locked) as (prog, title):
        d.set_folder(title, tmp_path / "out")
        w.click(title, d.ID_UNZIP)
        d.expect_box(NO_PASSWORD, icon="hand")
        w.answer("OK")
        assert prog.wait() == 2


def test_cancel_leaves_the_dialog_idle_and_the_prompt_comes_again(locked, tmp_path):
    with d.dialog(locked) as (prog, title):
        d.set_folder(title, tmp_path / "out")
        w.click(title, d.ID_UNZIP)
        type_password("ignored", press="Cancel")
        assert w.wait_gone(d.PASSWORD_TITLE)
        c = d.controls_by_id(title)
        assert c[d.ID_UNZIP]["enabled"] and c[d.ID_STATUS]["text"] == ""
        assert not (tmp_path / "out").exists()
        w.click(title, d.ID_UNZIP)
        type_password("ignored", press="Cancel")
        assert w.wait_gone(d.PASSWORD_TITLE)
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0


def test_automatic_mode_still_prompts_and_cancel_stays(tmp_path):
    archive = d.encrypted_zip(tmp_path / "auto.zip", SECRET_FILES, "pw")
    exe = w.build_sfx(tmp_path / "auto.exe", archive, auto=True,
                      folder=w.to_windows_path(tmp_path / "out"))
    with w.start(exe) as prog:
        type_password("x", press="Cancel")
        title = d.dialog_title(exe)
        assert w.wait_window(title, 5000)
        assert not w.message_box(1000)
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0


@pytest.mark.parametrize("password, typed, works", [
    ("p" * 254, "p" * 254 + "EXTRA", True),   # 254 kept, the rest cut
    ("q" * 255, "q" * 255, False),            # the 255th character is cut
], ids=["254-kept", "255th-cut"])
def test_password_length_limit(tmp_path, password, typed, works):
    archive = d.encrypted_zip(tmp_path / "long.zip", SECRET_FILES, password)
    exe = w.build_sfx(tmp_path / "long.exe", archive)
    with d.dialog(exe) as (prog, title):
        d.set_folder(title, tmp_path / "out")
        w.click(title, d.ID_UNZIP)
        type_password(typed)
        if works:
            d.expect_box(d.unzipped_text(1))
            w.answer("OK")
            w.click(title, d.ID_CLOSE)
            assert prog.wait() == 0
        else:
            d.expect_box(WRONG_PASSWORD, icon="hand")
            w.answer("OK")
            assert prog.wait() == 2


MIXED_FILES = {"secret.txt": "the treasure is under the old oak\n",
               "plain.txt": "nothing to hide here\n"}


def mixed_zip(path, encrypted_last, password):
    """secret.txt encrypted and plain.txt not, in one archive: the encrypted
    entry first or last (Info-ZIP zip adds each file in its own call)."""
    src = path.with_suffix(".d")
    src.mkdir()
    for name, text in MIXED_FILES.items():
        (src / name).write_text(text)
    calls = [["-P", password, "secret.txt"], ["plain.txt"]]
    for args in (calls[::-1] if encrypted_last else calls):
        subprocess.run(["zip", "-q", str(path)] + args, cwd=str(src), check=True)
    with zipfile.ZipFile(path) as z:
        flags = [(i.filename, i.flag_bits & 1) for i in z.infolist()]
    expected = [("secret.txt", 1), ("plain.txt", 0)]
    assert flags == (expected[::-1] if encrypted_last else expected)
    return path


@pytest.mark.parametrize("encrypted_last", [False, True], ids=["plain-last", "encrypted-last"])
def test_a_second_unzip_keeps_the_password_whatever_entry_came_last(tmp_path, encrypted_last):
    archive = mixed_zip(tmp_path / "mixed.zip", encrypted_last, "open sesame")
    exe = w.build_sfx(tmp_path / "mixed.exe", archive)
    assert w.read_config(exe)["Flags"] & w.FLAG_ENCRYPTED
    out = tmp_path / "out"
    with d.dialog(exe) as (prog, title):
        d.set_folder(title, out)
        w.set_check(title, d.ID_OVERWRITE, True)
        w.click(title, d.ID_UNZIP)
        type_password("open sesame")
        d.expect_box(d.unzipped_text(2))
        w.answer("OK")
        shutil.rmtree(out)
        # The same dialog, the same archive: no second prompt, and the
        # password accepted before still opens the encrypted entry.
        w.click(title, d.ID_UNZIP)
        d.expect_box(d.unzipped_text(2))
        w.answer("OK")
        w.click(title, d.ID_CLOSE)
        assert prog.wait() == 0
    assert {f.name: f.read_text() for f in out.iterdir()} == MIXED_FILES
