"""Helpers of the main dialog's Wine tests (test_dialog*.py): two tiny
Windows programs compiled at test time with MinGW (a probe that reaches
into the dialog where uia.exe does not, and a stand-in archiver that records
its command line), readable fonts for screenshots, and archive builders."""

import contextlib
import os
import struct
import subprocess
import zipfile
import zlib
from pathlib import Path

import pytest

import winelib as w

CC = "i686-w64-mingw32-g++"
PASSWORD_TITLE = "Quillo Self-Extractor - Password"

# Control ids of the main dialog.
ID_UNZIP, ID_CLOSE = 1, 2
ID_INTRO, ID_OVERWRITE, ID_HELP, ID_LABEL, ID_FOLDER = 101, 102, 104, 105, 106
ID_STATUS, ID_HIDDEN_CHECK, ID_ABOUT, ID_RUN_ARCHIVER, ID_BROWSE, ID_METER = (
    109, 111, 112, 113, 115, 201)
ID_PASSWORD = 402
VK_RETURN, VK_ESCAPE = 13, 27

# The probe: what the tests need beyond uia.exe.
#   probe meter TITLE POS WIDTH   shows the dialog's meter with a client area
#                                 WIDTH pixels wide, range 100 and position
#                                 POS; prints the client area's screen
#                                 rectangle and the two highlight colours
#   probe meterpos TITLE          the meter's position
#   probe fonts TITLE             the font handles of controls 101, 105, 109
#   probe shiftclick TITLE ID     holds Shift (real input) while the button
#                                 is pressed
#   probe lclick TITLE ID         a left button press and release posted to
#                                 a control
#   probe acp                     the ANSI code page
PROBE_SOURCE = r"""
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static HWND FindDialog(const char* title) {
  for (int i = 0; i < 200; i++) {
    HWND w = FindWindowA("#32770", title);
    if (w) return w;
    Sleep(25);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc >= 2 && !strcmp(argv[1], "acp")) { printf("%u\n", GetACP()); return 0; }
  if (argc < 3) return 2;
  HWND dialog = FindDialog(argv[2]);
  if (!dialog) { fprintf(stderr, "no dialog\n"); return 1; }
  if (!strcmp(argv[1], "meter") && argc == 5) {
    HWND meter = GetDlgItem(dialog, 201);
    if (!meter) return 1;
    int pos = atoi(argv[3]), width = atoi(argv[4]);
    RECT frame, client;
    GetWindowRect(meter, &frame);
    GetClientRect(meter, &client);
    int border = (frame.right - frame.left) - client.right;
    POINT at = {frame.left, frame.top};
    ScreenToClient(dialog, &at);
    SetWindowPos(meter, HWND_TOP, at.x, at.y, width + border, frame.bottom - frame.top,
                 SWP_SHOWWINDOW);
    SendMessageA(meter, WM_USER + 0, 100, 0);
    SendMessageA(meter, WM_USER + 2, pos, 0);
    RedrawWindow(meter, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW);
    GetClientRect(meter, &client);
    POINT origin = {0, 0};
    ClientToScreen(meter, &origin);
    DWORD hi = GetSysColor(COLOR_HIGHLIGHT), text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    printf("%ld %ld %ld %ld %lu %lu %lu %lu %lu %lu %ld %ld\n", origin.x, origin.y,
           client.right, client.bottom, GetRValue(hi), GetGValue(hi), GetBValue(hi),
           GetRValue(text), GetGValue(text), GetBValue(text),
           (long)SendMessageA(meter, WM_USER + 1, 0, 0), (long)SendMessageA(meter, WM_USER + 3, 0, 0));
    return 0;
  }
  if (!strcmp(argv[1], "meterpos")) {
    printf("%ld\n", (long)SendMessageA(GetDlgItem(dialog, 201), WM_USER + 3, 0, 0));
    return 0;
  }
  if (!strcmp(argv[1], "fonts")) {
    int ids[] = {101, 105, 109};
    for (int i = 0; i < 3; i++)
      printf("%lu ", (unsigned long)SendMessageA(GetDlgItem(dialog, ids[i]), WM_GETFONT, 0, 0));
    printf("\n");
    return 0;
  }
  if (!strcmp(argv[1], "lclick") && argc == 4) {
    HWND control = GetDlgItem(dialog, atoi(argv[3]));
    if (!control) return 1;
    PostMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    return 0;
  }
  if (!strcmp(argv[1], "shiftclick") && argc == 4) {
    SetForegroundWindow(dialog);
    Sleep(200);
    INPUT down = {0};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = VK_SHIFT;
    SendInput(1, &down, sizeof down);
    Sleep(300);
    HWND button = GetDlgItem(dialog, atoi(argv[3]));
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(atoi(argv[3]), BN_CLICKED), (LPARAM)button);
    Sleep(1500);
    INPUT up = down;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &up, sizeof up);
    return 0;
  }
  return 2;
}
"""

# The stand-in archiver: writes the command line it was started with into
# cmdline.txt beside itself.
RECORDER_SOURCE = r"""
#include <windows.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
  while (n > 0 && path[n - 1] != '\\') n--;
  lstrcpyA(path + n, "cmdline.txt");
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  const char* line = GetCommandLineA();
  DWORD written;
  WriteFile(f, line, lstrlenA(line), &written, NULL);
  CloseHandle(f);
  return 0;
}
"""


# Keeps the session's desktop process alive: Wine ends it when the last
# window closes, and the next program that needs it starts it again with
# that program's standard handles, so a pipe of uia.exe would stay open
# until the desktop ends. A hidden window is not listed by uia.exe.
HOLDER_SOURCE = r"""
#include <windows.h>
int main() {
  CreateWindowA("STATIC", "desktop holder", WS_POPUP, 0, 0, 1, 1, NULL, NULL, NULL, NULL);
  MSG m;
  while (GetMessageA(&m, NULL, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}
"""


@contextlib.contextmanager
def desktop_kept_alive(folder):
    holder = compile_program(HOLDER_SOURCE, Path(folder) / "holder.exe")
    proc = subprocess.Popen(["wine", str(holder)], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        yield
    finally:
        proc.kill()
        proc.wait(timeout=10)


@contextlib.contextmanager
def dialog_session(folder):
    """What a module of dialog tests needs once: readable fonts, the desktop
    kept alive, and the probe; yields the probe's path."""
    use_readable_fonts()
    tool = compile_program(PROBE_SOURCE, Path(folder) / "probe.exe")
    with desktop_kept_alive(folder):
        yield tool


# Fixtures a dialog test module takes with
# `from dialog_support import probe_tool, sample`.
@pytest.fixture(scope="module", autouse=True)
def probe_tool(tmp_path_factory):
    with dialog_session(tmp_path_factory.mktemp("tools")) as tool:
        yield tool


@pytest.fixture
def sample(tmp_path):
    """The sample self-extractor (see build_sample) in the test's folder."""
    return build_sample(tmp_path)


def compile_program(source, out, gui=False):
    """Compiles a one-file Windows program with MinGW (static runtime)."""
    out = Path(out)
    src = out.with_suffix(".cpp")
    src.write_text(source)
    args = [CC, "-O1", "-static", "-o", str(out), str(src), "-luser32", "-lgdi32"]
    if gui:
        args.insert(1, "-mwindows")
    subprocess.run(args, check=True, capture_output=True, timeout=120)
    return out


def probe(tool, *args, env=None):
    """Runs the probe; returns its stdout split into words."""
    done = w.wine_run([tool] + [str(a) for a in args], timeout=60, env=env)
    if done.returncode != 0:
        raise w.WineError("probe %s failed: %s" % (args, done.stderr.strip()))
    return done.stdout.split()


def use_readable_fonts():
    """Character set 128 (the meter's font and the East Asian dialog font)
    would make Wine choose a CJK fallback font without Latin letters, where
    Windows picks a font that has them: point it at a Japanese font with
    Latin glyphs (fonts-ipafont-gothic)."""
    key = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes"
    for face in ("MS Sans Serif,128", "Helv,128"):
        w.wine_run(["reg", "add", key, "/v", face, "/d", "IPAGothic,128", "/f"])


def dialog_title(exe):
    return w.main_dialog_title(Path(exe).name)


@contextlib.contextmanager
def dialog(exe, *args, env=None, cwd=None):
    """Starts a self-extractor and waits for its main dialog; yields
    (program, dialog title)."""
    title = dialog_title(exe)
    with start_with_env(exe, *args, env=env, cwd=cwd) as prog:
        assert w.wait_window(title, 20000), "the main dialog did not appear"
        yield prog, title


def start_with_env(exe, *args, env=None, cwd=None):
    """winelib.start with extra Unix environment variables for Wine (LANG)."""
    if not env:
        return w.start(exe, *args, cwd=cwd)
    saved = {k: os.environ.get(k) for k in env}
    os.environ.update(env)
    try:
        return w.start(exe, *args, cwd=cwd)
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def controls_by_id(title):
    info = w.controls(title, 5000)
    assert info, "no dialog " + title
    return {c["id"]: c for c in info["controls"]}


def status_text(title):
    return controls_by_id(title)[ID_STATUS]["text"]


def set_folder(title, folder):
    assert w.set_text(title, ID_FOLDER, w.to_windows_path(folder))


def expect_box(text, icon="none", buttons=("OK",)):
    box = w.message_box(30000)
    assert box, "no message box appeared (expected %r)" % text
    assert w.box_summary(box) == (w.TITLE, text, icon, list(buttons))
    return box


def unzipped_text(count):
    return "%d file(s) unzipped successfully" % count


def sample_files():
    return {
        "readme.txt": "Read me first.\n",
        "docs/": b"",
        "docs/guide.txt": "A guide.\n" * 50,
        "docs/deep/note.txt": "deep\n",
    }


def build_sample(where, name="sample.exe", files=None, **options):
    """A self-extractor of a small archive in WHERE; returns its path."""
    where = Path(where)
    archive = w.make_zip(where / (Path(name).stem + ".zip"), files or sample_files())
    return w.build_sfx(where / name, archive, **options)


def build_large(where, name="large.exe", megabytes=2048, files=2, **options):
    """A self-extractor of deflated zeros: a file of a few MiB (its end
    record beyond 512 KiB) that takes seconds to extract under Wine even
    where the stub writes as fast as the disk allows; returns it and the
    size of each entry. The deflate stream is one flushed 1 MiB piece
    repeated, so that making it costs next to nothing."""
    where = Path(where)
    archive = where / (Path(name).stem + ".zip")
    size = (megabytes << 20) // files
    zeros = bytes(1 << 20)
    deflater = zlib.compressobj(6, zlib.DEFLATED, -15)
    first = deflater.compress(zeros) + deflater.flush(zlib.Z_FULL_FLUSH)
    # Later pieces may reach back into the zeros before them: all the same.
    piece = deflater.compress(zeros) + deflater.flush(zlib.Z_FULL_FLUSH)
    last = deflater.flush(zlib.Z_FINISH)
    crc = 0
    for _ in range(size >> 20):
        crc = zlib.crc32(zeros, crc)
    stream = first + piece * ((size >> 20) - 1) + last
    dos_time, dos_date = 0, (40 << 9) | (1 << 5) | 1  # 2020-01-01 00:00
    with open(archive, "wb") as out:
        central = b""
        for i in range(files):
            name_bytes = b"big%d.bin" % i
            fields = struct.pack("<HHHHHIIIHH", 20, 0, 8, dos_time, dos_date, crc, len(stream),
                                 size, len(name_bytes), 0)
            central += (b"PK\x01\x02" + struct.pack("<H", 20) + fields +
                        struct.pack("<HHHII", 0, 0, 0, 0, out.tell()) + name_bytes)
            out.write(b"PK\x03\x04" + fields + name_bytes + stream)
        start = out.tell()
        out.write(central + b"PK\x05\x06" +
                  struct.pack("<HHHHIIH", 0, 0, files, files, len(central), start, 0))
    with zipfile.ZipFile(archive) as z:
        assert [i.file_size for i in z.infolist()] == [size] * files
    return w.build_sfx(where / name, archive, **options), size


def encrypted_zip(path, files, password):
    """A ZIP with traditional encryption, made by Info-ZIP zip."""
    path = Path(path)
    src = path.with_suffix(".d")
    src.mkdir()
    for name, data in files.items():
        (src / name).write_bytes(data.encode() if isinstance(data, str) else data)
    subprocess.run(["zip", "-q", "-P", password, str(path)] + list(files), cwd=str(src),
                   check=True)
    return path
