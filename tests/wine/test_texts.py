"""Header texts beyond ASCII under Wine: the caption, the start-up prompt,
the destination folder and the information text given to `qsfx build` as
UTF-8 read back exactly from the boxes and the dialog (the W functions on
NT), under the default code page and under code page 932; with Wine told to
be Windows 98 they go through the ANSI code page, where a character it
lacks shows as '?' and a folder it cannot hold is refused; and texts of a
self-extractor made before the UTF-8 flag (ANSI bytes) show as before."""

import contextlib
import os
from pathlib import Path

import pytest

import dialog_support as d
import winelib as w
from dialog_support import probe_tool  # noqa: F401  (module fixture: fonts, desktop)

FLAG_UTF8_TEXTS = 0x200000
JAPANESE = {"LC_ALL": "ja_JP.UTF-8"}
LOCALES = {"default": None, "ja": JAPANESE}

CAPTION = "Caf\u00e9 \u65e5\u672c\u8a9e"                        # "Café 日本語"
PROMPT = "Donn\u00e9es \u2013 \u5c55\u958b\u3057\u307e\u3059\u304b?"  # "Données – 展開しますか?"
INFO = "Gr\u00f6\u00dfe: \u60c5\u5831"                           # "Größe: 情報"
FOLDER = "C:\\Donn\u00e9es \u65e5\u672c"                           # "C:\Données 日本"
FILES = {"readme.txt": "hello\n", "docs/guide.txt": "guide\n"}


@pytest.fixture(autouse=True)
def utf8_arguments():
    """uia.exe's arguments (window titles) reach Windows intact; the
    self-extractor itself runs in the locale each test gives it."""
    saved = os.environ.get("LC_ALL")
    os.environ["LC_ALL"] = "C.UTF-8"
    yield
    if saved is None:
        os.environ.pop("LC_ALL", None)
    else:
        os.environ["LC_ALL"] = saved


@pytest.fixture
def archive(tmp_path):
    return w.make_zip(tmp_path / "payload.zip", FILES)


def drive_c():
    return Path(os.environ["WINEPREFIX"]) / "drive_c"


@contextlib.contextmanager
def version(exe, name):
    if name is None:
        yield
    else:
        with w.windows_version(Path(exe).name, name):
            yield


def box(text, title, buttons=("OK",), icon="none"):
    found = w.message_box(20000)
    assert found is not None, "no message box (expected %r)" % text
    assert w.box_summary(found) == (title, text, icon, list(buttons))


def info_box(exe, env, text):
    with d.start_with_env(exe, "-info", env=env) as prog:
        box(text, w.TITLE)
        assert w.answer("OK")
        assert prog.wait() == w.EXIT_NORMAL


@pytest.mark.parametrize("locale", LOCALES)
def test_texts_read_back_exactly_through_the_wide_functions(tmp_path, archive, locale):
    env = LOCALES[locale]
    folder = FOLDER + " " + locale  # a folder of its own in the session's prefix
    exe = w.build_sfx(tmp_path / "texts.exe", archive, caption=CAPTION, caption_title=True,
                      prompt=PROMPT, folder=folder, info=INFO)
    assert w.read_config(exe)["Flags"] & FLAG_UTF8_TEXTS
    target = drive_c() / folder[3:]
    with d.start_with_env(exe, env=env) as prog:
        box(PROMPT, CAPTION)
        assert w.answer("OK")
        assert w.wait_window(CAPTION, 20000), "no main dialog titled with the caption"
        controls = d.controls_by_id(CAPTION)
        assert controls[d.ID_FOLDER]["text"] == folder
        # The folder box is read back in full: the files land in that folder.
        assert w.click(CAPTION, d.ID_UNZIP)
        box(d.unzipped_text(2), w.TITLE)
        assert w.answer("OK")
        assert d.status_text(CAPTION) == d.unzipped_text(2)
        assert w.click(CAPTION, d.ID_CLOSE)
        assert prog.wait() == w.EXIT_NORMAL
    assert (target / "readme.txt").read_text() == "hello\n"
    assert (target / "docs" / "guide.txt").read_text() == "guide\n"
    info_box(exe, env, INFO)


@pytest.mark.parametrize("locale, shown_caption, folder, refused_as", [
    # Code page 1252 holds the accents, not the Japanese.
    ("default", "Caf\u00e9 ???", "C:\\Donn\u00e9es 98", None),
    ("default", "Caf\u00e9 ???", FOLDER, "C:\\Donn\u00e9es ??"),
    # Code page 932 holds the Japanese, not the accented e.
    ("ja", "Caf? \u65e5\u672c\u8a9e", "C:\\\u65e5\u672c 98", None),
    ("ja", "Caf? \u65e5\u672c\u8a9e", FOLDER, "C:\\Donn?es \u65e5\u672c"),
], ids=["cp1252", "cp1252-refused", "cp932", "cp932-refused"])
def test_windows_98_takes_the_ansi_code_page(tmp_path, archive, locale, shown_caption, folder,
                                             refused_as):
    env = LOCALES[locale]
    refused = refused_as is not None
    exe = w.build_sfx(tmp_path / "ansi.exe", archive, caption=CAPTION, caption_title=True,
                      folder=folder)
    with version(exe, "win98"), d.start_with_env(exe, env=env) as prog:
        if refused:
            # Never a '?' in a path: the folder is refused by name (shown with
            # '?' for what the code page lacks), and the box stays empty.
            box("The folder %s cannot be used on this system: its name holds characters that "
                "the system's code page lacks. Please choose a different folder." % refused_as,
                w.TITLE, icon="hand")
            assert w.answer("OK")
        assert w.wait_window(shown_caption, 20000), w.list_windows()
        controls = d.controls_by_id(shown_caption)
        assert controls[d.ID_FOLDER]["text"] == ("" if refused else folder)
        if not refused:
            assert w.click(shown_caption, d.ID_UNZIP)
            box(d.unzipped_text(2), w.TITLE)
            assert w.answer("OK")
        assert w.click(shown_caption, d.ID_CLOSE)
        assert prog.wait() == w.EXIT_NORMAL
    if not refused:
        assert (drive_c() / folder[3:] / "readme.txt").read_text() == "hello\n"


@pytest.mark.parametrize("windows", [None, "win98"], ids=["nt", "win98"])
def test_texts_of_an_older_self_extractor_stay_ansi(tmp_path, archive, windows):
    # Made as before the flag: the texts in code page 1252, flag 0x200000 clear.
    suffix = windows or "nt"  # a folder of its own in the session's prefix
    exe = w.build_sfx(tmp_path / "old.exe", archive, caption="CafX", caption_title=True,
                      folder="C:\\oldX" + suffix, info="SizeX")
    config = w.read_config(exe)
    assert not config["Flags"] & FLAG_UTF8_TEXTS
    data = bytearray(exe.read_bytes())
    texts = config["HeaderOffset"]
    for ascii_form, ansi_form in ((b"CafX", b"Caf\xe9"), (b"C:\\oldX", b"C:\\old\xe9"),
                                  (b"SizeX", b"Size\xdf")):
        at = data.index(ascii_form, texts)
        data[at:at + len(ascii_form)] = ansi_form
    exe.write_bytes(bytes(data))
    w.patch_config(exe, reseal=True)
    with version(exe, windows):
        with d.start_with_env(exe) as prog:
            assert w.wait_window("Caf\u00e9", 20000), w.list_windows()
            shown = d.controls_by_id("Caf\u00e9")[d.ID_FOLDER]["text"]
            assert shown == "C:\\old\u00e9" + suffix
            assert w.click("Caf\u00e9", d.ID_UNZIP)
            box(d.unzipped_text(2), w.TITLE)
            assert w.answer("OK")
            assert w.click("Caf\u00e9", d.ID_CLOSE)
            assert prog.wait() == w.EXIT_NORMAL
        info_box(exe, None, "Size\u00df")
    assert (drive_c() / ("old\u00e9" + suffix) / "readme.txt").read_text() == "hello\n"


def test_flagged_texts_that_are_not_utf8_are_header_corrupt(tmp_path, archive):
    exe = w.build_sfx(tmp_path / "bad.exe", archive, info="Caf\u00e9")
    config = w.read_config(exe)
    data = bytearray(exe.read_bytes())
    at = data.index("Caf\u00e9".encode(), config["HeaderOffset"])
    data[at + 3:at + 5] = b"\xe9\xe9"  # Latin-1 bytes under the UTF-8 flag
    exe.write_bytes(bytes(data))
    w.patch_config(exe, reseal=True)
    with w.start(exe) as prog:
        box(w.HEADER_CORRUPT, w.TITLE, icon="hand")
        assert w.answer("OK")
        assert prog.wait() == w.EXIT_REFUSED
