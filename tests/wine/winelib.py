"""Helpers of the Wine tests: building self-extractors, running Windows
programs under Wine, driving their windows through uia.exe, and reading or
patching a self-extractor's StubConfig and PE headers.

Everything here expects the session that tests/wine/run_under_wine.sh sets
up (DISPLAY, WINEPREFIX and a persistent wineserver); require_session()
says so clearly when it is missing.
"""

import contextlib
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zipfile
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# The programs of one configuration: QSFX_BIN_DIR (CTest sets it), else build/bin.
BIN = Path(os.environ.get("QSFX_BIN_DIR") or ROOT / "build" / "bin")
QSFX = BIN / "qsfx"
STUB = BIN / "qsfx-stub.exe"
UIA = BIN / "uia.exe"
MSGBOX = BIN / "uia_msgbox.exe"
SCREENSHOT_DIR = ROOT / "build" / "wine" / "screenshots"

# ---- the system's texts and numbers -------------------------------------

TITLE = "Quillo Self-Extractor"
HEADER_CORRUPT = ("Quillo Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")
MSG_INCOMPLETE = ("This is an incomplete self-extractor;\n"
                  "please re-create the file and try again.")          # 0
MSG_NEEDS_WIN32 = ("This 32-bit self-extracting Zip file requires "
                   "Windows 95, 98 or NT")                              # 10
MSG_DAMAGED = ("Zip file is damaged, truncated, or has been changed since "
               "it was created.   If you downloaded this file, try "
               "downloading again.")                                    # 39


def main_dialog_title(exe_name):
    """The main dialog's standard title for a self-extractor file name."""
    return "%s - %s" % (TITLE, exe_name)


# Exit statuses of the stub.
EXIT_NORMAL, EXIT_DECLINED, EXIT_REFUSED = 0, 1, 2

# Message box styles (MessageBoxA) and button ids.
MB_OK, MB_OKCANCEL, MB_YESNO = 0x0, 0x1, 0x4
MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONASTERISK = 0x10, 0x20, 0x30, 0x40
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7

# StubConfig flag bits.
FLAG_OVERWRITE = 0x2
FLAG_CAPTION = 0x10
FLAG_ENCRYPTED = 0x100
FLAG_AUTO = 0x200
FLAG_CRC_AFTER_HEADERS = 0x800
FLAG_SPANNED = 0x1000
FLAG_FIRST_VOLUME_EXE = 0x8000
FLAG_CAPTION_TITLE = 0x40000
FLAG_PROMPT_QUESTION = 0x80000
FLAG_PROMPT_OK_CANCEL = 0x100000

# ---- the session --------------------------------------------------------


# How long a window or box is waited for unless a call says otherwise. A
# passing test never waits this long; the bound is for a machine loaded by
# parallel test slots, where a Wine process can take many seconds to start.
WINDOW_WAIT_MS = 30000


class WineError(RuntimeError):
    pass


def require_session():
    """Raises unless we run inside tests/wine/run_under_wine.sh."""
    missing = [v for v in ("QSFX_UNDER_WINE", "DISPLAY", "WINEPREFIX") if not os.environ.get(v)]
    if missing:
        raise WineError(
            "the Wine tests need the session of tests/wine/run_under_wine.sh "
            "(missing %s); run e.g.\n  tests/wine/run_under_wine.sh "
            "python3 -m pytest -q tests/wine/test_startup.py" % ", ".join(missing))
    for tool in ("wine", "wineserver"):
        if not shutil.which(tool):
            raise WineError("'%s' not found" % tool)


def require_files(*paths):
    """Raises with the list of missing build products (never skips)."""
    missing = [str(p) for p in paths if not Path(p).is_file()]
    if missing:
        raise WineError("not built yet: %s (run `make build`)" % ", ".join(missing))


def to_windows_path(path):
    """The Windows name of a Unix path, through the Z: drive."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


# Output of Windows programs goes to files, never to pipes: a program that
# is the first to need the desktop starts explorer.exe and Wine's services,
# which inherit its Unix descriptors and live on, so a pipe would never
# reach end-of-file.


def wine_run(args, timeout=60, **kwargs):
    """Runs `wine ARGS...` to its end; returns the CompletedProcess (text).
    On timeout the program is killed and subprocess.TimeoutExpired raised."""
    argv = ["wine"] + [str(a) for a in args]
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, **kwargs)
        try:
            rc = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise subprocess.TimeoutExpired(argv, timeout, _read(out), _read(err)) from None
        return subprocess.CompletedProcess(argv, rc, _read(out), _read(err))


def _read(f):
    # pread: the program may still be writing through the same file offset.
    size = os.fstat(f.fileno()).st_size
    return os.pread(f.fileno(), size, 0).decode("utf-8", "replace")


class WinProgram:
    """A Windows program running under Wine. `wine` runs the program in its
    own process, so the Popen's pid is the program's and its exit status is
    the program's (mod 256)."""

    def __init__(self, exe, args=(), cwd=None, command_line=None):
        self.exe = Path(exe)
        self.args = [str(a) for a in args]
        if command_line is None:
            argv = ["wine", str(exe)] + self.args
        else:
            # uia.exe starts the program with exactly this command line and
            # passes its exit status on; killing uia kills the program.
            argv = ["wine", str(UIA), "run", command_line]
        self._out = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(argv, cwd=str(cwd) if cwd else None,
                                     stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=subprocess.STDOUT)

    @property
    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=WINDOW_WAIT_MS / 1000):
        """The exit status; WineError when it is still running after timeout s."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise WineError("%s still running after %s s" % (self.exe.name, timeout)) from None

    def kill(self):
        if self.running:
            self.proc.kill()
            self.proc.wait(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and self.running:
            # Keep a picture of what the failing test left on the screen.
            with contextlib.suppress(Exception):
                SCREENSHOT_DIR.mkdir(parents=True, exist_ok=True)
                shot = SCREENSHOT_DIR / ("%s-%d.png" % (self.exe.stem, int(time.time() * 1000)))
                screenshot(shot)
        self.kill()
        self._out.close()
        return False

    def output(self):
        """What the program (and Wine) wrote to stdout and stderr so far."""
        return _read(self._out)


def start(exe, *args, cwd=None):
    """Starts a Windows program without waiting; use it as a context manager
    so that a failing test never leaves it behind."""
    return WinProgram(exe, args, cwd=cwd)


def command_line(exe, rest, quoted=True):
    """A Windows command line: the program's Windows path (in double quotes
    unless QUOTED is false) followed by REST exactly as given, e.g.
    command_line(exe, ' -auto "C:\\out dir" x')."""
    path = to_windows_path(exe)
    return ('"%s"' % path if quoted else path) + rest


def start_with_command_line(exe, line, cwd=None):
    """Starts EXE with exactly the command line LINE (see command_line());
    `wine EXE ARGS` would quote the arguments its own way."""
    return WinProgram(exe, cwd=cwd, command_line=line)


def run_to_exit(exe, *args, timeout=10, cwd=None):
    """Runs a program that needs no answers; returns its exit status."""
    with start(exe, *args, cwd=cwd) as prog:
        return prog.wait(timeout)


# ---- uia.exe ------------------------------------------------------------


class UiaResult:
    def __init__(self, rc, data, stderr):
        self.rc, self.data, self.stderr = rc, data, stderr

    @property
    def ok(self):
        return self.rc == 0


def uia(*args, timeout=60):
    """Runs uia.exe with ARGS; returns a UiaResult (data: the parsed JSON or
    None). Exit status 1 means not found, 2 usage, 3 failed."""
    try:
        done = wine_run([UIA] + list(args), timeout=timeout)
    except subprocess.TimeoutExpired as e:
        raise WineError("uia %s did not finish within %s s (output %r %r)" % (
            " ".join(map(str, args)), timeout, e.output, e.stderr)) from None
    data = None
    if done.returncode == 0 and done.stdout.strip():
        try:
            data = json.loads(done.stdout)
        except ValueError as e:
            raise WineError("uia %s: bad output %r (%s)" % (args, done.stdout, e)) from None
    if done.returncode == 2:
        raise WineError("uia %s: usage error: %s" % (args, done.stderr.strip()))
    return UiaResult(done.returncode, data, done.stderr)


def _host_timeout(timeout_ms):
    # uia's own wait plus its bounded window messages, with room for a
    # loaded machine.
    return timeout_ms / 1000.0 + 60


def list_windows():
    """Visible top-level windows: dicts with hwnd, title, class, pid, rect."""
    return uia("list").data


def wait_window(selector, timeout_ms=WINDOW_WAIT_MS):
    """Waits for a visible top-level window; WINDOW is a title (exact or
    prefix), "class:NAME" or "hwnd:0x..". Returns its description or None."""
    return uia("wait", selector, timeout_ms, timeout=_host_timeout(timeout_ms)).data


def wait_gone(selector, timeout_ms=WINDOW_WAIT_MS):
    return uia("gone", selector, timeout_ms, timeout=_host_timeout(timeout_ms)).ok


def message_box(timeout_ms=WINDOW_WAIT_MS, title=None):
    """The current message box (the one whose title is or begins with TITLE,
    when given), or None: dict with title, text, icon ("hand", "question",
    "exclamation", "asterisk", "none"), buttons (list of {"id", "text"} with
    mnemonics removed) and default (button id)."""
    args = ["box", timeout_ms] + ([title] if title is not None else [])
    return uia(*args, timeout=_host_timeout(timeout_ms)).data


def answer(button, timeout_ms=WINDOW_WAIT_MS, title=None):
    """Presses a message box button by text ("No") or id; True once the box
    has closed."""
    args = ["answer", button, timeout_ms] + ([title] if title is not None else [])
    return uia(*args, timeout=_host_timeout(timeout_ms)).ok


def controls(selector, timeout_ms=WINDOW_WAIT_MS):
    """A window and its child controls (id, class, text, visible, enabled,
    style), or None."""
    return uia("controls", selector, timeout_ms, timeout=_host_timeout(timeout_ms)).data


def control(window_info, control_id):
    """The control with that id from a controls() result, or None."""
    for c in window_info["controls"]:
        if c["id"] == control_id:
            return c
    return None


def set_text(selector, control_id, text):
    return uia("settext", selector, control_id, text).ok


def click(selector, control_id):
    return uia("click", selector, control_id).ok


def set_check(selector, control_id, checked):
    return uia("check", selector, control_id, 1 if checked else 0).ok


def key(selector, vk, control_id=None):
    args = ["key", selector, vk] + ([control_id] if control_id is not None else [])
    return uia(*args).ok


def close_window(selector):
    return uia("close", selector).ok


def end_window_processes(windows):
    """Ends the processes that own WINDOWS (from list_windows()) at once."""
    for pid in sorted({win["pid"] for win in windows}):
        wine_run(["taskkill", "/f", "/pid", pid], timeout=30)


def box_summary(box):
    """The parts of a message box a test usually compares, as a tuple:
    (title, text, icon, [button texts])."""
    return (box["title"], box["text"], box["icon"], [b["text"] for b in box["buttons"]])


def screenshot(path):
    """Saves the whole virtual screen as an image (imagemagick's import)."""
    path = Path(path)
    subprocess.run(["import", "-display", os.environ["DISPLAY"], "-window", "root", str(path)],
                   check=True, capture_output=True, timeout=30)
    return path


# ---- per-program Windows version and the Windows environment ------------

WINDOWS_VERSIONS = ("win31", "win95", "win98", "nt351", "nt40", "winxp", "win7", "win10")


def _reg(*args):
    done = wine_run(["reg"] + list(args), timeout=30)
    return done.returncode == 0, done.stdout


def set_windows_version(exe_name, version):
    """The Windows version Wine reports to programs called EXE_NAME
    (HKCU\\Software\\Wine\\AppDefaults\\EXE_NAME\\Version); None removes it."""
    key_name = "HKCU\\Software\\Wine\\AppDefaults\\" + exe_name
    if version is None:
        _reg("delete", key_name, "/f")
        return
    if version not in WINDOWS_VERSIONS:
        raise ValueError("unknown Windows version %r" % version)
    ok, _ = _reg("add", key_name, "/v", "Version", "/d", version, "/f")
    if not ok:
        raise WineError("could not set the Windows version of " + exe_name)


@contextlib.contextmanager
def windows_version(exe_name, version):
    set_windows_version(exe_name, version)
    try:
        yield
    finally:
        set_windows_version(exe_name, None)


_ENV_KEYS = ("HKCU\\Environment",
             "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment")


def _reg_value(key_name, name):
    ok, out = _reg("query", key_name, "/v", name)
    if not ok:
        return None
    for line in out.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[0].lower() == name.lower() and parts[1].startswith("REG_"):
            return (parts[1], parts[2] if len(parts) > 2 else "")
    return None


@contextlib.contextmanager
def windows_environment(**variables):
    """Sets environment variables of the Windows programs started inside the
    block (value None: the variable is absent). Wine takes TMP, TEMP and
    friends from the registry, not from the Unix environment, so both
    registry environments are changed and restored afterwards."""
    saved = {}
    for name in variables:
        for key_name in _ENV_KEYS:
            saved[(key_name, name)] = _reg_value(key_name, name)
    try:
        for name, value in variables.items():
            for key_name in _ENV_KEYS:
                _reg("delete", key_name, "/v", name, "/f")
            if value is not None:
                ok, _ = _reg("add", _ENV_KEYS[0], "/v", name, "/d", str(value), "/f")
                if not ok:
                    raise WineError("could not set %s" % name)
        yield
    finally:
        for (key_name, name), old in saved.items():
            _reg("delete", key_name, "/v", name, "/f")
            if old is not None:
                _reg("add", key_name, "/v", name, "/t", old[0], "/d", old[1], "/f")


@contextlib.contextmanager
def drive_letter(letter, folder):
    """Maps the Windows drive LETTER: to a Unix FOLDER inside the block (a
    link in the prefix's dosdevices, which Wine reads on every lookup)."""
    link = Path(os.environ["WINEPREFIX"]) / "dosdevices" / (letter.lower() + ":")
    if link.exists() or link.is_symlink():
        raise WineError("drive %s: is already in use" % letter)
    link.symlink_to(Path(folder).resolve())
    try:
        yield
    finally:
        link.unlink()


# ---- building archives and self-extractors ------------------------------


def make_zip(path, files, compression=zipfile.ZIP_DEFLATED):
    """Writes a ZIP with FILES ({name: bytes or str}); a name ending in "/"
    is a folder entry."""
    path = Path(path)
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in files.items():
            if isinstance(data, str):
                data = data.encode()
            z.writestr(name, data)
    return path


def qsfx(*args, check=True, timeout=60):
    """Runs the native builder; returns the CompletedProcess."""
    done = subprocess.run([str(QSFX)] + [str(a) for a in args], capture_output=True,
                          text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise WineError("qsfx %s failed (%d): %s%s" % (" ".join(map(str, args)), done.returncode,
                                                       done.stdout, done.stderr))
    return done


_TEXT_OPTIONS = ("folder", "owner", "prompt", "caption", "info")
_FLAG_OPTIONS = ("auto", "overwrite", "prompt_question", "prompt_ok_cancel", "caption_title",
                 "crc_after_headers", "no_stub_crc")


def build_sfx(out, source, flags=None, extra=(), **options):
    """Builds a self-extractor OUT from SOURCE (a ZIP file or a folder).
    Text options: folder, owner, prompt, caption, info; flag options (True to
    give them): auto, overwrite, prompt_question, prompt_ok_cancel,
    caption_title, crc_after_headers, no_stub_crc; FLAGS adds --flags N."""
    args = ["build", source, "-o", out]
    for name, value in options.items():
        option = "--" + name.replace("_", "-")
        if name in _TEXT_OPTIONS:
            if value is not None:
                args += [option, value]
        elif name in _FLAG_OPTIONS:
            if value:
                args.append(option)
        else:
            raise TypeError("unknown build option %r" % name)
    if flags is not None:
        args += ["--flags", "0x%x" % flags]
    args += list(extra)
    qsfx(*args)
    return Path(out)


# ---- StubConfig and PE headers ------------------------------------------

CONFIG_SIGNATURE = b"KVT\x01sfx\x02"
CONFIG_FIELDS = {  # name: (offset in StubConfig, struct format)
    "StubCrc": (8, "<I"), "ArchiveStart": (12, "<I"), "HeaderOffset": (16, "<I"),
    "EocdOffset": (20, "<I"), "TotalSize": (24, "<I"), "Flags": (28, "<I"),
    "CompleteMarker": (42, "<H"), "EntryPointCheck": (54, "<I"),
}
PE_HEADERS_SIZE = 248  # PE signature, file header, optional header


def find_config(data):
    """Offset of the StubConfig in a self-extractor's bytes: the configuration
    signature occurs exactly once in the stub image."""
    at = data.find(CONFIG_SIGNATURE)
    if at < 0:
        raise WineError("no StubConfig signature in the file")
    start = struct.unpack_from("<I", data, at + CONFIG_FIELDS["ArchiveStart"][0])[0]
    again = data.find(CONFIG_SIGNATURE, at + 1)
    if 0 <= again < (start or len(data)):
        raise WineError("the StubConfig signature occurs twice in the stub image")
    return at


def read_config(path_or_data):
    data = _bytes(path_or_data)
    at = find_config(data)
    config = {name: struct.unpack_from(fmt, data, at + off)[0]
              for name, (off, fmt) in CONFIG_FIELDS.items()}
    config["offset"] = at
    return config


def patch_config(path, reseal=False, **fields):
    """Changes StubConfig fields in the file; with RESEAL the StubCrc is
    computed anew afterwards (when it is not 0), so that only the changed
    fields matter to the stub."""
    data = bytearray(Path(path).read_bytes())
    at = find_config(data)
    for name, value in fields.items():
        off, fmt = CONFIG_FIELDS[name]
        struct.pack_into(fmt, data, at + off, value)
    if reseal:
        _reseal(data)
    Path(path).write_bytes(bytes(data))


def patch_bytes(path, offset, new=None, xor=0xFF):
    """Changes bytes at OFFSET: writes NEW, or flips one byte with XOR."""
    data = bytearray(Path(path).read_bytes())
    if new is None:
        data[offset] ^= xor
    else:
        data[offset:offset + len(new)] = new
    Path(path).write_bytes(bytes(data))


def stub_crc(data):
    """The stub CRC of a self-extractor as the stub computes it: CRC-32 from 0
    (or from the section table with flag 0x800) up to ArchiveStart, with the
    StubCrc field taken as 0."""
    data = bytearray(data)
    config = read_config(bytes(data))
    at = config["offset"]
    struct.pack_into("<I", data, at + 8, 0)
    begin = 0
    if config["Flags"] & FLAG_CRC_AFTER_HEADERS:
        begin = struct.unpack_from("<I", data, 0x3C)[0] + PE_HEADERS_SIZE
    return zlib.crc32(bytes(data[begin:config["ArchiveStart"]])) & 0xFFFFFFFF


def _reseal(data):
    at = find_config(data)
    if struct.unpack_from("<I", data, at + 8)[0] != 0:
        struct.pack_into("<I", data, at + 8, stub_crc(bytes(data)))


def pe_headers(path_or_data):
    """The PE facts the tests patch: e_lfanew, offsets of the header checksum
    and AddressOfEntryPoint, the entry point, and the sections (name,
    raw offset, raw size)."""
    data = _bytes(path_or_data)
    e_lfanew = struct.unpack_from("<I", data, 0x3C)[0]
    if data[e_lfanew:e_lfanew + 4] != b"PE\0\0":
        raise WineError("no PE signature")
    nsections = struct.unpack_from("<H", data, e_lfanew + 6)[0]
    optional_size = struct.unpack_from("<H", data, e_lfanew + 20)[0]
    optional = e_lfanew + 24
    table = optional + optional_size
    sections = []
    for i in range(nsections):
        s = table + 40 * i
        name = data[s:s + 8].rstrip(b"\0").decode("latin-1")
        raw_size, raw_ptr = struct.unpack_from("<II", data, s + 16)
        sections.append((name, raw_ptr, raw_size))
    return {
        "e_lfanew": e_lfanew,
        "entry_point_offset": optional + 16,
        "entry_point": struct.unpack_from("<I", data, optional + 16)[0],
        "checksum_offset": optional + 64,
        "section_table": table,
        "sections": sections,
    }


def section(path_or_data, name):
    """(raw offset, raw size) of a named section."""
    for n, ptr, size in pe_headers(path_or_data)["sections"]:
        if n == name:
            return ptr, size
    raise WineError("no section " + name)


def wrap_archive(out, archive, eocd=None, total_size=0, flags=0):
    """A self-extractor OUT that carries ARCHIVE (bytes) exactly as given, however damaged:
    a self-extractor of a one-file ZIP built without header texts, cut at its ArchiveStart,
    with ARCHIVE appended there (its offsets count from ArchiveStart) and padded to the file
    alignment, the last section grown over it, and EocdOffset (EOCD: the end record's offset
    in ARCHIVE, None for none), TotalSize and Flags patched, the StubCrc resealed."""
    out = Path(out)
    with tempfile.TemporaryDirectory() as tmp:
        seed = make_zip(Path(tmp) / "seed.zip", {"seed.txt": "seed\n"})
        data = bytearray(build_sfx(Path(tmp) / "seed.exe", seed,
                                   extra=["--no-header-texts"]).read_bytes())
    start = read_config(bytes(data))["ArchiveStart"]
    pe = pe_headers(bytes(data))
    _, raw_offset, raw_size = pe["sections"][-1]
    if raw_offset != start:
        raise WineError("the archive section does not begin at ArchiveStart")
    optional = pe["e_lfanew"] + 24
    section_alignment, file_alignment = struct.unpack_from("<II", data, optional + 32)
    align = lambda n, a: (n + a - 1) // a * a
    body = bytes(archive)
    padded = body + bytes(align(len(body), file_alignment) - len(body))
    del data[start:]
    data += padded
    header = pe["section_table"] + 40 * (len(pe["sections"]) - 1)
    virtual_address = struct.unpack_from("<I", data, header + 12)[0]
    struct.pack_into("<I", data, header + 8, len(body))          # VirtualSize
    struct.pack_into("<I", data, header + 16, len(padded))       # SizeOfRawData
    struct.pack_into("<I", data, optional + 56,                  # SizeOfImage
                     align(virtual_address + len(body), section_alignment))
    initialized = struct.unpack_from("<I", data, optional + 8)[0]
    struct.pack_into("<I", data, optional + 8, initialized - raw_size + len(padded))
    out.write_bytes(bytes(data))
    patch_config(out, reseal=True, EocdOffset=0 if eocd is None else start + eocd,
                 TotalSize=total_size, Flags=flags)
    return out


def _bytes(path_or_data):
    if isinstance(path_or_data, (bytes, bytearray)):
        return bytes(path_or_data)
    return Path(path_or_data).read_bytes()


# ---- signing (osslsigncode with a throwaway certificate) ----------------


def make_test_certificate(folder):
    """A self-signed code-signing key and certificate; returns (key, cert)."""
    folder = Path(folder)
    key, cert = folder / "test.key", folder / "test.crt"
    if not cert.exists():
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", str(key), "-out", str(cert), "-days", "2",
                        "-subj", "/CN=Quillo test signer"],
                       check=True, capture_output=True, timeout=60)
    return key, cert


def sign(src, dst, key, cert):
    """Signs SRC into DST with osslsigncode."""
    subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key),
                    "-n", "Quillo test", "-in", str(src), "-out", str(dst)],
                   check=True, capture_output=True, timeout=60)
    return Path(dst)


def wait_until(predicate, timeout=10.0, interval=0.05):
    """Polls PREDICATE until it is true; returns its last value."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(interval)
