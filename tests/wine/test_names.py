"""File names and times through the stub under Wine. Archives made by real
tools and by qsfx build hold the same names; each self-extractor is run in
automatic mode and the names that come out on disk (not only the bytes) are
checked: under the default code page and under code page 932, as an NT
system (the wide functions: every name exact) and as Windows 98 (the ANSI
code page: a name it cannot hold is refused, naming the entry, before
anything is written for it). And the exact time from the extra fields,
built in one time zone and run in another."""

import contextlib
import os
import subprocess
import time
import zipfile

import pytest

import winelib as w

pytestmark = pytest.mark.usefixtures("built")

# The names every archive holds, with their contents; the first is the
# ASCII control.
NAMES = [
    "plain.txt",
    "caf\u00e9.txt",
    "\u00fcber/Gr\u00fc\u00dfe.txt",
    "\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt",
    "smile\U0001F600.txt",
    # A full-width reverse solidus: one file, never a folder "full".
    "full\uff3cwidth.txt",
]
DEFAULT = {"LC_ALL": "C.UTF-8"}      # code page 1252 under Wine
JAPANESE = {"LC_ALL": "ja_JP.UTF-8"}  # code page 932
CODE_PAGES = {"default": ("cp1252", DEFAULT), "932": ("cp932", JAPANESE)}
NOT_IN_CODE_PAGE = "cannot be written on this system"


def contents(name):
    return ("contents of %s\n" % name).encode("utf-8")


def make_tree(root, names):
    root.mkdir(parents=True)
    for name in names:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(contents(name))
    return root


def run(cmd, cwd, env=None):
    subprocess.run(cmd, cwd=cwd, check=True, capture_output=True, timeout=120,
                   env=dict(os.environ, **(env or {})))


def zip_with_python(src, archive, names):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name in names:
            z.write(src / name, name)


def cp437_fixture(archive, names):
    """An archive as a DOS or Windows host writes it: names in code page 437,
    without the UTF-8 flag (only the names that code page can hold)."""
    held = [n for n in names if _encodes(n, "cp437")]
    # zipfile writes non-ASCII names as flagged UTF-8; ASCII stand-ins of
    # the same length are written first and then replaced.
    stand_ins = {n: "".join(c if ord(c) < 128 else "#" for c in n) for n in held}
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name in held:
            info = zipfile.ZipInfo(stand_ins[name], (2020, 1, 1, 12, 0, 0))
            info.create_system = 0
            z.writestr(info, contents(name))
    data = archive.read_bytes()
    for name in (n for n in held if not n.isascii()):
        encoded, stand_in = name.encode("cp437"), stand_ins[name].encode("ascii")
        assert len(encoded) == len(stand_in) and data.count(stand_in) == 2
        data = data.replace(stand_in, encoded)
    archive.write_bytes(data)
    return held


# Each maker turns the names into the archive ARCHIVE (from the tree SRC);
# returns the names it holds.
def _zip(src, archive, names):
    run(["zip", "-q", "-r", str(archive), "."], src)
    return names


def _7z(src, archive, names):
    run(["7z", "a", "-tzip", str(archive), "."], src)
    return names


def _bsdtar(src, archive, names):
    run(["bsdtar", "--format", "zip", "-cf", str(archive)] + names, src)
    return names


def _python(src, archive, names):
    zip_with_python(src, archive, names)
    return names


def _cp437(src, archive, names):
    return cp437_fixture(archive, names)


MAKERS = {"Info-ZIP zip": _zip, "7-Zip": _7z, "bsdtar": _bsdtar, "Python zipfile": _python,
          "qsfx build FOLDER": None, "code page 437": _cp437}


def _encodes(text, code_page):
    try:
        text.encode(code_page)
        return True
    except UnicodeEncodeError:
        return False


def names_on_disk(root):
    return sorted(p.relative_to(root).as_posix() for p in root.rglob("*") if p.is_file())


def flagged_throughout(exe):
    """Whether every non-ASCII name in the self-extractor carries the UTF-8
    flag (what the builder's normalization gives)."""
    with zipfile.ZipFile(exe) as z:
        return all(i.flag_bits & 0x800 or i.filename.isascii() for i in z.infolist())


@pytest.fixture(scope="module")
def extractors(tmp_path_factory):
    """One self-extractor per maker, holding every name (built once)."""
    root = tmp_path_factory.mktemp("names")
    src = make_tree(root / "src", NAMES)
    made = {}
    for maker, make in MAKERS.items():
        exe = root / (maker.replace(" ", "_") + ".exe")
        if make is None:
            w.build_sfx(exe, src, auto=True)
            held = NAMES
        else:
            archive = root / (maker.replace(" ", "_") + ".zip")
            held = make(src, archive, list(NAMES))
            w.build_sfx(exe, archive, auto=True)
        made[maker] = (exe, held)
    return made


@contextlib.contextmanager
def environment(variables):
    """The Unix environment of the programs started inside the block (and
    this process's own time zone)."""
    saved = {k: os.environ.get(k) for k in variables}
    os.environ.update(variables)
    time.tzset()
    try:
        yield
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        time.tzset()


def extract(exe, out, env, version=None):
    """Runs EXE in automatic mode into OUT; returns (status, box text)."""
    line = w.command_line(exe, ' -auto "%s"' % w.to_windows_path(out))
    with environment(env), contextlib.ExitStack() as stack:
        if version:
            stack.enter_context(w.windows_version(exe.name, version))
        with w.start_with_command_line(exe, line) as prog:
            # A completed run shows nothing; a refused one shows a box.
            text = None
            deadline = time.time() + 60
            while prog.running and text is None and time.time() < deadline:
                box = w.message_box(500)
                if box:
                    text = box["text"]
                    w.answer("OK")
            return prog.wait(60), text


@pytest.mark.parametrize("code_page", sorted(CODE_PAGES))
@pytest.mark.parametrize("maker", list(MAKERS))
def test_nt_writes_every_name_exactly(extractors, tmp_path, maker, code_page):
    exe, held = extractors[maker]
    # The builder writes every non-ASCII name as UTF-8 with bit 11.
    assert flagged_throughout(exe), maker
    out = tmp_path / "out"
    status, box = extract(exe, out, CODE_PAGES[code_page][1])
    assert (status, box) == (0, None)
    assert names_on_disk(out) == sorted(held)
    for name in held:
        assert (out / name).read_bytes() == contents(name), name


@pytest.mark.parametrize("code_page", sorted(CODE_PAGES))
def test_windows_98_refuses_a_name_the_code_page_lacks_before_writing(tmp_path, code_page):
    encoding, env = CODE_PAGES[code_page]
    held = [n for n in NAMES if _encodes(n, encoding)]
    lacking = [n for n in NAMES if n not in held]
    assert held and lacking
    # What the code page holds comes first, yet nothing is written: every
    # listed name is checked before the first file.
    archive = tmp_path / "ordered.zip"
    src = make_tree(tmp_path / "src", NAMES)
    zip_with_python(src, archive, held + lacking)
    exe = w.build_sfx(tmp_path / "names98.exe", archive, auto=True)
    out = tmp_path / "out"
    status, box = extract(exe, out, env, version="win98")
    assert status == 2
    assert box and NOT_IN_CODE_PAGE in box, box
    assert names_on_disk(out) == []


def test_windows_98_refuses_a_best_fit_backslash(tmp_path):
    """Code page 1252 has no full-width reverse solidus; its best fit, a
    plain backslash, would make a folder: the name is refused instead."""
    exe = w.build_sfx(tmp_path / "fullwidth.exe",
                      w.make_zip(tmp_path / "a.zip", {"full\uff3cwidth.txt": "x"}), auto=True)
    out = tmp_path / "out"
    status, box = extract(exe, out, DEFAULT, version="win98")
    assert status == 2 and box and NOT_IN_CODE_PAGE in box, box
    assert not (out / "full").exists() and names_on_disk(out) == []


def test_exact_time_survives_another_time_zone(tmp_path):
    """Built with TZ=UTC, run with TZ=Asia/Tokyo: an entry with an extended
    timestamp (bsdtar) or an NTFS time (7-Zip) comes out at its UTC time;
    one with only a DOS time (Python's zipfile) comes out nine hours off,
    which shows that the time zone took effect."""
    src = make_tree(tmp_path / "src", ["stamped.txt"])
    when = 1700000000  # 2023-11-14 22:13:20 UTC, an even second
    os.utime(src / "stamped.txt", (when, when))
    utc = {"TZ": "UTC"}
    archives = {}
    for maker, make in (("bsdtar", _bsdtar), ("7-Zip", _7z), ("Python zipfile", _python)):
        archive = tmp_path / (maker.replace(" ", "_") + ".zip")
        with environment(utc):
            make(src, archive, ["stamped.txt"])
        archives[maker] = archive
    for maker, archive in archives.items():
        exe = w.build_sfx(tmp_path / (maker.replace(" ", "_") + ".exe"), archive, auto=True)
        out = tmp_path / ("out-" + maker.replace(" ", "_"))
        status, box = extract(exe, out, dict(DEFAULT, TZ="Asia/Tokyo"))
        assert (status, box) == (0, None), maker
        got = int((out / "stamped.txt").stat().st_mtime)
        expected = when if maker != "Python zipfile" else when - 9 * 3600
        assert got == expected, (maker, got - when)


def test_nt_runs_a_self_extractor_whose_name_the_code_page_lacks(tmp_path):
    """Saved under a name outside code page 1252 (as a browser keeps a
    download's name), the self-extractor still opens itself on NT: its own
    path is taken in UTF-16, never as the ANSI form with '?' in it."""
    name = "\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430-\u65e5\u672c.exe"
    assert not _encodes(name, "cp1252")
    exe = w.build_sfx(tmp_path / name, w.make_zip(tmp_path / "a.zip", {"a.txt": "x"}), auto=True)
    out = tmp_path / "out"
    assert extract(exe, out, DEFAULT) == (0, None)
    assert (out / "a.txt").read_bytes() == b"x"
