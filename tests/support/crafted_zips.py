"""Crafted ZIP archives for the walk-integrity tests, built field by field (local header, data,
descriptor, central header, end record), and the table of cases that both the native tests and
the Wine tests run: each case says what its central directory lists and what a run must do.

Standard library only; deflate is zlib's raw stream.
"""

import os
import random
import stat
import struct
import zlib
from dataclasses import dataclass, replace
from pathlib import PurePosixPath
from typing import Callable, Optional, Tuple

# ---- records ------------------------------------------------------------------

LOCAL_SIGNATURE = 0x04034B50
CENTRAL_SIGNATURE = 0x02014B50
END_SIGNATURE = 0x06054B50
DESCRIPTOR_SIGNATURE = 0x08074B50

STORED, DEFLATED = 0, 8
FLAG_ENCRYPTED, FLAG_DESCRIPTOR = 0x1, 0x8

# 2022-06-01 12:00:00, on an even second so that DOS time keeps it exactly.
DATE_TIME = (2022, 6, 1, 12, 0, 0)
DOS_TIME = (12 << 11) | (0 << 5) | 0
DOS_DATE = ((2022 - 1980) << 9) | (6 << 5) | 1


@dataclass(frozen=True)
class Fields:
    """What a local header and its central header both hold."""
    name: bytes
    method: int = STORED
    flags: int = 0
    crc: int = 0
    csize: int = 0
    usize: int = 0
    time: int = DOS_TIME
    date: int = DOS_DATE
    extra: bytes = b""


def local_header(f):
    return struct.pack("<IHHHHHIIIHH", LOCAL_SIGNATURE, 20, f.flags, f.method, f.time, f.date,
                       f.crc, f.csize, f.usize, len(f.name), len(f.extra)) + f.name + f.extra


def central_header(f, offset, comment=b""):
    return struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL_SIGNATURE, 20, 20, f.flags, f.method,
                       f.time, f.date, f.crc, f.csize, f.usize, len(f.name), len(f.extra),
                       len(comment), 0, 0, 0, offset) + f.name + f.extra + comment


def end_record(count, directory_size, directory_offset, comment=b"", count_on_disk=None):
    on_disk = count if count_on_disk is None else count_on_disk
    return struct.pack("<IHHHHIIH", END_SIGNATURE, 0, 0, on_disk, count, directory_size,
                       directory_offset, len(comment)) + comment


def descriptor(crc, csize, usize):
    return struct.pack("<IIII", DESCRIPTOR_SIGNATURE, crc, csize, usize)


def raw_deflate(data):
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return z.compress(data) + z.flush()


def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def stored(name, data):
    """Fields and payload of a stored entry whose headers tell the truth."""
    return Fields(_b(name), STORED, 0, crc32(data), len(data), len(data)), data


def deflated(name, data):
    payload = raw_deflate(data)
    return Fields(_b(name), DEFLATED, 0, crc32(data), len(payload), len(data)), payload


def folder(name):
    return Fields(_b(name)), b""


def record(fields, payload=b""):
    """A whole local record: header and data."""
    return local_header(fields) + payload


def _b(name):
    return name if isinstance(name, bytes) else name.encode("latin-1")


class ZipWriter:
    """Lays records out in order and writes the directory for them. Every add() lists its
    record in the directory unless told otherwise; `central` replaces the fields the
    directory gives for it, `central_offset` the offset."""

    def __init__(self):
        self.out = bytearray()
        self.directory = []  # (fields, offset)

    def add(self, fields, payload=b"", trailer=b"", central=None, central_offset=None,
            listed=True):
        offset = len(self.out)
        self.out += record(fields, payload) + trailer
        if listed:
            self.directory.append((central or fields,
                                   offset if central_offset is None else central_offset))
        return offset

    def raw(self, data):
        self.out += data

    def finish(self, order=None, count=None, end=True, after_directory=b""):
        """Appends the central directory (in ORDER, a list of indexes, if given), then
        AFTER_DIRECTORY, then the end record (COUNT overrides the number of entries it
        gives; the directory size it gives reaches up to the end record)."""
        entries = [self.directory[i] for i in order] if order else self.directory
        start = len(self.out)
        for fields, offset in entries:
            self.out += central_header(fields, offset)
        self.out += after_directory
        eocd = None
        if end:
            eocd = len(self.out)
            self.out += end_record(len(entries) if count is None else count, eocd - start, start)
        return Built(bytes(self.out), eocd, [f for f, _ in entries])


@dataclass(frozen=True)
class Built:
    archive: bytes
    eocd: Optional[int]  # offset of the end record, None: none
    directory: list      # the Fields the central directory gives, in its order


# ---- traditional encryption ------------------------------------------------------------------

def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC_TABLE = _crc_table()


class ZipCipher:
    """The traditional ZIP cipher: three keys updated by each plain byte."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for c in _b(password):
            self._update(c)

    def _crc(self, crc, byte):
        return _CRC_TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8)

    def _update(self, plain):
        k = self.keys
        k[0] = self._crc(k[0], plain)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = self._crc(k[2], k[1] >> 24)

    def _stream_byte(self):
        t = (self.keys[2] | 2) & 0xFFFF
        return ((t * (t ^ 1)) >> 8) & 0xFF

    def encrypt(self, data):
        out = bytearray()
        for p in data:
            out.append(p ^ self._stream_byte())
            self._update(p)
        return bytes(out)

    def decrypt(self, data):
        out = bytearray()
        for c in data:
            p = c ^ self._stream_byte()
            out.append(p)
            self._update(p)
        return bytes(out)


def encrypted_with_lucky_header(data, password, wrong_password):
    """Stored data encrypted with PASSWORD, with a 12-byte encryption header chosen so that
    WRONG_PASSWORD passes the one-byte check as well. Returns (payload, CRC of what the wrong
    password decrypts the data to)."""
    check = crc32(data) >> 24
    rng = random.Random(4242)
    while True:
        header = bytes(rng.getrandbits(8) for _ in range(11)) + bytes([check])
        payload = ZipCipher(password).encrypt(header + data)
        wrong = ZipCipher(wrong_password).decrypt(payload)
        if wrong[11] == check:
            return payload, crc32(wrong[12:])


# ---- the table ---------------------------------------------------------------------------------

MSG_UNSAFE_NAME = "Unsafe file name in archive: %s - unzip operation cancelled."        # 14
MSG_UNSUPPORTED_METHOD = "Unsupported compression method"                                # 29
MSG_BAD_CRC = ("ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: "
               "file transfer error.")                                                   # 30
MSG_READ_ERROR = "Error reading %s.  Possible cause: bad disk or file transfer error."   # 36
MSG_DATA_SIZES = ("ZIP damaged: file %s: its data do not match its sizes.  Possible cause: "
                  "file transfer error.")                                                # 40
MSG_NOT_IN_DIRECTORY = ("ZIP damaged: %s does not match the archive's directory - unzip "
                        "operation cancelled.")                                          # 41
MSG_BAD_CRC_PASSWORD = ("ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible "
                        "cause: incorrect password or file transfer error.")             # 42
MSG_LINK_IN_THE_WAY = ("Can't write through %s: it is a link or not a regular file - unzip "
                       "operation cancelled.")                                           # 46


class Target(str):
    """A message argument that is shown as the target path of this stored name."""


class ArchivePath:
    """A message argument that is shown as the archive's own path."""


ARCHIVE = ArchivePath()


@dataclass(frozen=True)
class Result:
    """One right way for a run to end."""
    status: int               # exit status: 0 completed, 2 error
    message: Optional[tuple]  # (template, args...) of the error; None when it completes
    files: dict               # the destination's files afterwards, exactly: {name: bytes}
    # Folders that may or may not exist afterwards (made before the entry failed).
    maybe_folders: frozenset = frozenset()

    def text(self, target_path: Callable[[str], str], archive_path: str):
        """The message, with stored names shown as TARGET_PATH(name) and the archive as
        ARCHIVE_PATH; None when the run completes."""
        if self.message is None:
            return None
        template, *args = self.message
        shown = []
        for a in args:
            if isinstance(a, Target):
                shown.append(target_path(str(a)))
            elif isinstance(a, ArchivePath):
                shown.append(archive_path)
            else:
                shown.append(a)
        return template % tuple(shown)


@dataclass(frozen=True)
class Case:
    id: str
    archive: bytes
    eocd: Optional[int]         # offset of the end record in the archive; None: none
    listed: frozenset           # the names the central directory lists
    results: Tuple[Result, ...]  # the right ways for a run to end (mostly one)
    existing: Optional[str] = None  # a listed name that holds a good file before a run
    password: Optional[str] = None
    total_size: int = 0         # the sum of the uncompressed sizes in the directory

    def judge(self, status, shown, target_path, archive_path, files=None, folders=(),
              prefix="", had_existing=False):
        """Compares a run with the right results: STATUS, SHOWN (what the run showed:
        stderr, or the message box's text; the message must stand in it after PREFIX), and
        unless FILES is None, FILES ({name: bytes} in the destination afterwards) and FOLDERS
        (the folders there), HAD_EXISTING telling whether the good file at `existing` was
        there before the run. Returns None when the run matches one of the results, else
        what was expected."""
        wanted = []
        for r in self.results:
            text = r.text(target_path, archive_path)
            expected_files = self.files_after(r, had_existing)
            needed = {str(q) for n in expected_files for q in PurePosixPath(n).parents} - {"."}
            folders_ok = files is None or (
                needed <= set(folders) <= needed | _with_parents(r.maybe_folders))
            if (status == r.status and (text is None or prefix + text in shown)
                    and (files is None or files == expected_files) and folders_ok):
                return None
            wanted.append("status %d, message %r, files %r" % (r.status, text,
                                                               sorted(expected_files)))
        return "expected %s; got status %d, shown %r, files %r, folders %r" % (
            " or ".join(wanted), status, shown, None if files is None else sorted(files),
            sorted(folders))

    def files_after(self, result, had_existing):
        """The destination's files after a run that ends as RESULT says."""
        files = dict(result.files)
        if had_existing and self.existing not in files:
            files[self.existing] = EXISTING_CONTENT
        return files


def _with_parents(folders):
    out = set()
    for f in folders:
        p = PurePosixPath(f)
        out |= {str(p)} | {str(q) for q in p.parents if str(q) != "."}
    return out


EXISTING_CONTENT = b"the good copy that was here before\n"
README = b"Read me first.\n" * 20
LICENSE = b"You may copy this.\n" * 10
PROGRAM = b"MZ pretend program that nobody asked for\n"
PASSWORD, WRONG_PASSWORD = "right horse", "wrong horse"


def _case(id, built, *results, existing=None, password=None):
    listed = frozenset(f.name.decode("latin-1") for f in built.directory)
    total = min(sum(f.usize for f in built.directory), 0xFFFFFFFF)
    return Case(id, built.archive, built.eocd, listed, tuple(results), existing, password, total)


def completes(files, **kw):
    return Result(0, None, files, **kw)


def fails(message, files=None, **kw):
    return Result(2, message, files or {}, **kw)


def _good():
    z = ZipWriter()
    z.add(*deflated("readme.txt", README))
    z.add(*folder("docs/"))
    z.add(*stored("docs/guide.txt", b"A guide.\n" * 30))
    # Written to a pipe: zeros in the local header, the values in a descriptor and the
    # central directory.
    data = b"streamed " * 300
    f, payload = deflated("stream.txt", data)
    z.add(replace(f, flags=FLAG_DESCRIPTOR, crc=0, csize=0, usize=0), payload,
          trailer=descriptor(f.crc, f.csize, f.usize), central=replace(f, flags=FLAG_DESCRIPTOR))
    return _case("good archive", z.finish(),
                 completes({"readme.txt": README, "docs/guide.txt": b"A guide.\n" * 30,
                            "stream.txt": data}),
                 existing="readme.txt")


def _record_hidden_after_stream_end():
    # The deflate stream ends early; a whole local record for a program lies further on inside
    # the entry's compressed data, where a walk that goes on from wherever the decoder stopped
    # reading (here: after its first 2048-byte block) would find it.
    f, stream = deflated("readme.txt", README)
    payload = stream + bytes(2048 - len(stream)) + record(*stored("setup.exe", PROGRAM))
    z = ZipWriter()
    z.add(replace(f, csize=len(payload)), payload)
    return _case("record hidden after the deflate stream", z.finish(),
                 fails((MSG_DATA_SIZES, Target("readme.txt"))), existing="readme.txt")


def _stream_needs_more():
    f, stream = deflated("readme.txt", README)
    z = ZipWriter()
    z.add(replace(f, csize=len(stream) - 4), stream)  # the stream's last bytes lie past it
    return _case("deflate stream longer than its size", z.finish(),
                 fails((MSG_DATA_SIZES, Target("readme.txt"))), existing="readme.txt")


def _stream_undecodable():
    f, _ = deflated("readme.txt", README)
    payload = b"\x07" + bytes(range(1, 16))  # a final block of the reserved type 3
    z = ZipWriter()
    z.add(replace(f, csize=len(payload)), payload)
    return _case("deflate stream that does not decode", z.finish(),
                 fails((MSG_DATA_SIZES, Target("readme.txt"))), existing="readme.txt")


def _stored_sizes_differ():
    data = b"twenty bytes of text"
    f, payload = stored("readme.txt", data)
    z = ZipWriter()
    z.add(replace(f, usize=25), payload)
    return _case("stored entry whose sizes differ", z.finish(),
                 fails((MSG_DATA_SIZES, Target("readme.txt"))), existing="readme.txt")


def _output_longer():
    data = bytes(200 * 1024)  # 200 KiB that inflate from a few hundred bytes
    f, payload = deflated("big.bin", data)
    z = ZipWriter()
    z.add(replace(f, usize=1000), payload)
    return _case("output longer than declared", z.finish(),
                 fails((MSG_DATA_SIZES, Target("big.bin"))), existing="big.bin")


def _output_shorter():
    data = b"ten bytes!"
    f, payload = deflated("small.txt", data)
    z = ZipWriter()
    z.add(replace(f, usize=0xFFFFFFFF), payload)
    return _case("output shorter than declared", z.finish(),
                 fails((MSG_DATA_SIZES, Target("small.txt"))), existing="small.txt")


def _local_name_differs():
    f, payload = stored("readme.txt", README)
    z = ZipWriter()
    z.add(f, payload, central=replace(f, name=b"license.txt"))
    return _case("local name differs from the directory's", z.finish(),
                 fails((MSG_NOT_IN_DIRECTORY, "readme.txt")), existing="license.txt")


def _unlisted_entry():
    # The directory shows readme.txt and license.txt; the records are readme.txt and a
    # program in license.txt's place.
    z = ZipWriter()
    z.add(*stored("readme.txt", README))
    z.add(*stored("setup.exe", PROGRAM), central=stored("license.txt", LICENSE)[0])
    return _case("an entry the directory does not list", z.finish(),
                 fails((MSG_NOT_IN_DIRECTORY, "setup.exe"), {"readme.txt": README}),
                 existing="license.txt")


def _central_order_differs():
    z = ZipWriter()
    z.add(*stored("a.txt", b"first\n"))
    z.add(*stored("b.txt", b"second\n"))
    return _case("directory in another order", z.finish(order=[1, 0]),
                 fails((MSG_NOT_IN_DIRECTORY, "a.txt")), existing="a.txt")


def _offset_differs():
    z = ZipWriter()
    z.add(*stored("a.txt", b"first\n"))
    f, payload = stored("b.txt", b"second\n")
    at = len(z.out)
    z.add(f, payload, central_offset=at + 1)
    return _case("directory gives another offset", z.finish(),
                 fails((MSG_NOT_IN_DIRECTORY, "b.txt"), {"a.txt": b"first\n"}), existing="b.txt")


def _crc_differs():
    f, payload = stored("readme.txt", README)
    z = ZipWriter()
    z.add(f, payload, central=replace(f, crc=f.crc ^ 0x00010000))
    return _case("directory gives another CRC", z.finish(),
                 fails((MSG_NOT_IN_DIRECTORY, "readme.txt")), existing="readme.txt")


def _descriptor_flag_differs():
    # The local record has a descriptor (flag bit 3, full values as well); the directory says
    # it has none.
    f, payload = deflated("readme.txt", README)
    z = ZipWriter()
    z.add(replace(f, flags=FLAG_DESCRIPTOR), payload, trailer=descriptor(f.crc, f.csize, f.usize),
          central=f)
    return _case("directory gives other flag bits", z.finish(),
                 fails((MSG_NOT_IN_DIRECTORY, "readme.txt")), existing="readme.txt")


def _no_end_record():
    z = ZipWriter()
    z.add(*stored("readme.txt", README))
    return _case("no end record", z.finish(end=False),
                 fails((MSG_NOT_IN_DIRECTORY, ARCHIVE)))


def _no_directory():
    # An end record that claims one entry, where no central header is.
    z = ZipWriter()
    z.add(*stored("readme.txt", README), listed=False)
    eocd = len(z.out)
    archive = bytes(z.out) + end_record(1, eocd, 0)
    return _case("end record without a directory", Built(archive, eocd, []),
                 fails((MSG_NOT_IN_DIRECTORY, ARCHIVE)))


def _count_mismatch():
    z = ZipWriter()
    z.add(*stored("a.txt", b"first\n"))
    z.add(*stored("b.txt", b"second\n"))
    # Told at the end of the walk or before it: both are right.
    return _case("end record counts another number", z.finish(count=3),
                 fails((MSG_NOT_IN_DIRECTORY, ARCHIVE),
                       {"a.txt": b"first\n", "b.txt": b"second\n"}),
                 fails((MSG_NOT_IN_DIRECTORY, ARCHIVE)))


def _second_directory_appended():
    # A whole archive (readme.txt and a program), then a second directory and end record that
    # list readme.txt alone. ZIP tools take the last end record and list one file. A
    # self-extractor's configuration names the first end record, which no longer is the last:
    # refused whole. A plain ZIP's reader takes the last one as ZIP tools do, and then meets
    # the program's record, which that directory does not list.
    z = ZipWriter()
    z.add(*stored("readme.txt", README))
    z.add(*stored("setup.exe", PROGRAM))
    built = z.finish()
    first = built.directory[0]
    start = len(built.archive)
    header = central_header(first, 0)
    archive = built.archive + header + end_record(1, len(header), start)
    return _case("second directory appended", Built(archive, built.eocd, [first]),
                 fails((MSG_NOT_IN_DIRECTORY, ARCHIVE)),
                 fails((MSG_NOT_IN_DIRECTORY, "setup.exe"), {"readme.txt": README}))


# Refusing the whole archive before anything is written, naming it.
REFUSED_WHOLE = fails((MSG_NOT_IN_DIRECTORY, ARCHIVE))


def _record_after_directory():
    # The end record's directory size reaches over the record, so the directory is found
    # where it is; whether the gap makes it unusable is the reader's choice. Either way the
    # record is never extracted.
    z = ZipWriter()
    z.add(*stored("readme.txt", README))
    return _case("record after the directory",
                 z.finish(after_directory=record(*stored("setup.exe", PROGRAM))),
                 completes({"readme.txt": README}), REFUSED_WHOLE)


def _record_inside_folder_data():
    # A folder entry that carries data (sizes given, so they are not passed over by the
    # usual rule): a local record for a program.
    hidden = record(*stored("setup.exe", PROGRAM))
    f = Fields(b"docs/", STORED, 0, crc32(hidden), len(hidden), len(hidden))
    z = ZipWriter()
    z.add(f, hidden)
    z.add(*stored("readme.txt", README))
    return _case("record inside a folder entry's data", z.finish(),
                 completes({"readme.txt": README}, maybe_folders=frozenset({"docs"})))


def _size_wraps_back():
    # A folder entry whose compressed size is 2^32 - 32: read as signed, a skip over it goes
    # back 32 bytes, onto its own local header.
    f = Fields(b"d/", STORED, 0, 0, 0x100000000 - 32, 0)
    z = ZipWriter()
    z.add(f)
    z.add(*stored("a.txt", b"first\n"))
    return _case("compressed size 2^32-32", z.finish(),
                 fails((MSG_READ_ERROR, ARCHIVE), maybe_folders=frozenset({"d"})))


def _skip_past_2gib():
    f = Fields(b"d/", STORED, 0, 0, 0x80000010, 0)
    z = ZipWriter()
    z.add(f)
    z.add(*stored("a.txt", b"first\n"))
    return _case("skip past 2 GiB", z.finish(),
                 fails((MSG_READ_ERROR, ARCHIVE), maybe_folders=frozenset({"d"})))


def _bad_crc():
    f, payload = stored("readme.txt", README)
    z = ZipWriter()
    z.add(replace(f, crc=f.crc ^ 1), payload)
    return _case("bad CRC", z.finish(),
                 fails((MSG_BAD_CRC, Target("readme.txt"), f.crc, f.crc ^ 1)),
                 existing="readme.txt")


def _unknown_method():
    f, payload = stored("readme.txt", README)
    z = ZipWriter()
    z.add(replace(f, method=12), payload)
    return _case("unknown method", z.finish(),
                 fails((MSG_UNSUPPORTED_METHOD,)))


def _wrong_password():
    data = b"The secret plans.\n" * 20
    payload, wrong_crc = encrypted_with_lucky_header(data, PASSWORD, WRONG_PASSWORD)
    f = Fields(b"secret.txt", STORED, FLAG_ENCRYPTED, crc32(data), len(payload), len(data))
    z = ZipWriter()
    z.add(f, payload)
    return _case("wrong password past the check byte", z.finish(),
                 fails((MSG_BAD_CRC_PASSWORD, Target("secret.txt"), wrong_crc, f.crc)),
                 existing="secret.txt", password=WRONG_PASSWORD)


# Names no Windows file system holds, and how message 14 shows them.
UNSAFE_NAMES = [
    ("a\rb.txt", "a\\x0Db.txt"),
    ("\x1b[31m.txt", "\\x1B[31m.txt"),
    ("tab\there.txt", "tab\\x09here.txt"),
    ("a<b.txt", "a<b.txt"),
    ("a>b.txt", "a>b.txt"),
    ('a"b.txt', 'a"b.txt'),
    ("a|b.txt", "a|b.txt"),
    ("what?.txt", "what?.txt"),
    ("all*.txt", "all*.txt"),
    ("a./x.txt", "a./x.txt"),
    ("dir /x.txt", "dir /x.txt"),
    ("x.txt ", "x.txt "),
    ("x.txt.", "x.txt."),
]


def _unsafe_name(name, shown):
    z = ZipWriter()
    z.add(*stored("first.txt", b"fine\n"))
    z.add(*stored(name, b"payload\n"))
    z.add(*stored("last.txt", b"late\n"))
    # Every listed name is checked before the first file is written.
    return _case("unsafe name %r" % name, z.finish(), fails((MSG_UNSAFE_NAME, shown)))


def all_cases():
    cases = [
        _good(),
        _record_hidden_after_stream_end(),
        _stream_needs_more(),
        _stream_undecodable(),
        _stored_sizes_differ(),
        _output_longer(),
        _output_shorter(),
        _local_name_differs(),
        _unlisted_entry(),
        _central_order_differs(),
        _offset_differs(),
        _crc_differs(),
        _descriptor_flag_differs(),
        _no_end_record(),
        _second_directory_appended(),
        _no_directory(),
        _count_mismatch(),
        _record_after_directory(),
        _record_inside_folder_data(),
        _size_wraps_back(),
        _skip_past_2gib(),
        _bad_crc(),
        _unknown_method(),
        _wrong_password(),
    ]
    cases += [_unsafe_name(name, shown) for name, shown in UNSAFE_NAMES]
    return cases


CASES = all_cases()
CASE_IDS = [c.id for c in CASES]


def listing(folder):
    """What a destination holds: ({name: bytes} of its files, set of its folders), names
    relative and with "/". Anything that is neither a regular file nor a folder (a link, a
    FIFO) is listed with its kind instead of bytes, so it never equals a file's content."""
    files, folders = {}, set()
    for here, dirs, names in os.walk(folder):
        rel = os.path.relpath(here, folder)
        key = lambda n: n if rel == "." else rel.replace(os.sep, "/") + "/" + n
        for d in list(dirs):
            if os.path.islink(os.path.join(here, d)):
                files[key(d)] = ("link", os.readlink(os.path.join(here, d)))
                dirs.remove(d)
            else:
                folders.add(key(d))
        for n in names:
            path = os.path.join(here, n)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    files[key(n)] = f.read()
            elif stat.S_ISLNK(st.st_mode):
                files[key(n)] = ("link", os.readlink(path))
            else:
                files[key(n)] = ("special", stat.S_IFMT(st.st_mode))
    return files, folders
