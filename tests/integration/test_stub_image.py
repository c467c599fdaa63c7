"""Scans the built stub image: a PE32 i386 GUI program for Windows 4.0 with
file alignment 0x200, marked NX-compatible, within the size budget, importing only Windows 95
functions from the five system libraries, carrying its icon and an asInvoker
manifest, holding the configuration signature once and no ZIP signature.

Skipped when the stub has not been built (make stub)."""

import os
import struct

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The programs of one configuration: QSFX_BIN_DIR (CTest sets it), else build/bin.
BIN = os.environ.get("QSFX_BIN_DIR") or os.path.join(ROOT, "build", "bin")
STUB = os.path.join(BIN, "qsfx-stub.exe")

SIZE_BUDGET = 49152
CONFIG_SIGNATURE = b"KVT\x01sfx\x02"
ZIP_SIGNATURES = [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK00", b"PK\x07\x08"]

# Functions the stub may import: each one is present in Windows 95.
WINDOWS_95_FUNCTIONS = {
    "KERNEL32.DLL": """
        _lclose _lcreat _llseek _lopen _lread _lwrite CloseHandle CreateDirectoryA
        DeleteFileA DosDateTimeToFileTime ExitProcess FileTimeToLocalFileTime FindClose FindFirstFileA
        FreeLibrary GetACP GetCommandLineA GetCurrentDirectoryA GetDriveTypeA
        GetEnvironmentVariableA GetFileAttributesA GetLastError GetModuleFileNameA
        GetModuleHandleA GetOEMCP GetProcAddress GetSystemDirectoryA GetTempFileNameA
        GetTempPathA
        GetVersion GetVolumeInformationA GetWindowsDirectoryA GlobalAlloc GlobalFree
        GlobalHandle GlobalLock GlobalReAlloc GlobalSize GlobalUnlock LoadLibraryA LocalAlloc
        LocalFileTimeToFileTime LocalFree LocalLock LocalUnlock MoveFileA SetCurrentDirectoryA
        SetErrorMode SetFileTime Sleep WinExec lstrcatA lstrcmpA lstrcmpiA lstrcpyA
        lstrcpynA lstrlenA MulDiv CreateProcessA WaitForSingleObject GetExitCodeProcess
        FindNextFileA RemoveDirectoryA GetTickCount SetFileAttributesA GetCurrentProcessId
        GetCurrentThreadId GetFullPathNameA
        CreateFileA MultiByteToWideChar WideCharToMultiByte
        CreateDirectoryW CreateFileW DeleteFileW FindFirstFileW GetModuleFileNameW
    """,
    "USER32.DLL": """
        BeginPaint CharNextA CharPrevA CharToOemA CharToOemBuffA CharUpperA CheckDlgButton
        DefWindowProcA DestroyWindow DialogBoxIndirectParamA DispatchMessageA DrawTextA
        EnableWindow EndDialog EndPaint FillRect GetClientRect GetDC GetDlgItem
        GetDlgItemTextA GetFocus GetKeyState GetLastActivePopup GetMessageA GetParent
        GetSysColor GetSysColorBrush GetSystemMetrics GetWindowLongA GetWindowRect
        GetWindowTextA GetWindowWord InvalidateRect IsDialogMessageA IsDlgButtonChecked
        IsWindow IsWindowVisible KillTimer LoadCursorA LoadIconA MapWindowPoints MessageBeep
        MessageBoxA MoveWindow OemToCharA OemToCharBuffA PeekMessageA PostMessageA
        PostQuitMessage RegisterClassA ReleaseDC SendDlgItemMessageA SendMessageA SetActiveWindow
        SetCursor SetDlgItemTextA SetFocus SetForegroundWindow SetTimer SetWindowLongA
        SetWindowPos SetWindowTextA SetWindowWord ShowWindow TranslateMessage
        UpdateWindow wsprintfA wvsprintfA GetWindowTextW MessageBoxW SetWindowTextW
        DialogBoxIndirectParamW
    """,
    "GDI32.DLL": """
        CreateDCA CreateFontA CreateFontIndirectA CreateSolidBrush DeleteDC DeleteObject
        ExtTextOutA GetDeviceCaps GetStockObject GetTextExtentPoint32A GetTextExtentPointA
        PatBlt Rectangle SelectObject SetBkColor SetBkMode SetTextAlign SetTextColor TextOutA
        ExtTextOutW
    """,
    "ADVAPI32.DLL": """
        RegCloseKey RegOpenKeyA RegOpenKeyExA RegQueryValueA RegQueryValueExA
    """,
    "SHELL32.DLL": """
        SHBrowseForFolderA SHGetMalloc SHGetPathFromIDListA ShellExecuteA
    """,
}
ALLOWED = {dll: set(names.split()) for dll, names in WINDOWS_95_FUNCTIONS.items()}

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x100


class Image:
    def __init__(self, data):
        self.data = data
        self.lfanew = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[:2] == b"MZ"
        assert data[self.lfanew:self.lfanew + 4] == b"PE\0\0"
        fh = self.lfanew + 4
        (self.machine, self.section_count, _, _, _, self.optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, fh)
        self.opt = fh + 20
        self.magic = struct.unpack_from("<H", data, self.opt)[0]
        self.entry_point = struct.unpack_from("<I", data, self.opt + 16)[0]
        self.file_alignment = struct.unpack_from("<I", data, self.opt + 36)[0]
        self.os_version = struct.unpack_from("<HH", data, self.opt + 40)
        self.subsystem_version = struct.unpack_from("<HH", data, self.opt + 48)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, self.opt + 68)
        self.directories = [struct.unpack_from("<II", data, self.opt + 96 + 8 * i)
                            for i in range(16)]
        self.sections = []
        table = self.opt + self.optional_size
        for i in range(self.section_count):
            name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0"), va, max(vsize, rsize), raw, rsize))

    def offset(self, rva):
        for _, va, size, raw, rsize in self.sections:
            if va <= rva < va + size:
                assert rva - va < rsize, "address in the uninitialised part"
                return raw + rva - va
        raise AssertionError(f"rva {rva:#x} in no section")

    def c_string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imports(self):
        rva, _ = self.directories[1]
        result = {}
        at = self.offset(rva)
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
            if name == 0:
                return result
            dll = self.c_string(name).upper()
            functions = result.setdefault(dll, [])
            entry = self.offset(lookup or thunks)
            while True:
                value = struct.unpack_from("<I", self.data, entry)[0]
                if value == 0:
                    break
                assert not value & 0x80000000, f"import by ordinal from {dll}"
                functions.append(self.c_string(value + 2))
                entry += 4
            at += 20

    def resources(self):
        """{type id: [(name id, bytes)]} from the resource directory."""
        rva, _ = self.directories[2]
        base = self.offset(rva)

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                yield ident, target

        out = {}
        for rtype, t in entries(base):
            for name, n in entries(base + (t & 0x7FFFFFFF)):
                for _, leaf in entries(base + (n & 0x7FFFFFFF)):
                    data_rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(data_rva)
                    out.setdefault(rtype, []).append((name, self.data[at:at + size]))
        return out


@pytest.fixture(scope="module")
def stub():
    if not os.path.isfile(STUB):
        pytest.fail("not built: %s (run `make stub`)" % STUB, pytrace=False)
    with open(STUB, "rb") as f:
        data = f.read()
    return Image(data)


def test_pe32_i386_gui_for_windows_4(stub):
    assert stub.machine == 0x14C
    assert stub.magic == 0x10B
    assert stub.optional_size == 224
    assert stub.subsystem == 2
    assert stub.subsystem_version == (4, 0)
    assert stub.os_version == (4, 0)
    assert stub.file_alignment == 0x200
    assert not stub.characteristics & 0x2000, "a DLL"
    # NX-compatible: the system may refuse to run data.
    assert stub.dll_characteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT
    # Every section's raw data on the file alignment, the image ends with them.
    for name, _, _, raw, rsize in stub.sections:
        assert raw % 0x200 == 0 and rsize % 0x200 == 0, name
    assert len(stub.data) == max(raw + rsize for _, _, _, raw, rsize in stub.sections)


def test_size_budget(stub):
    size = len(stub.data)
    print(f"stub size: {size} bytes ({SIZE_BUDGET - size} below the budget)")
    assert size <= SIZE_BUDGET


def test_imports_only_windows_95_functions_of_five_libraries(stub):
    imports = stub.imports()
    assert set(imports) <= set(ALLOWED), set(imports) - set(ALLOWED)
    for dll, functions in imports.items():
        unknown = sorted(set(functions) - ALLOWED[dll])
        assert not unknown, f"{dll}: {unknown}"
    # The file and process functions the start-up relies on (files are opened
    # by CreateFileW on NT, CreateFileA on 95, and read by the handle functions).
    assert {"CreateFileW", "CreateFileA", "_lread", "_llseek", "GetCommandLineA",
            "ExitProcess"} <= set(
        imports["KERNEL32.DLL"])


def test_configuration_block(stub):
    data = stub.data
    assert data.count(CONFIG_SIGNATURE) == 1
    at = data.index(CONFIG_SIGNATURE)
    crc, archive_start, header_offset, eocd, total, flags = struct.unpack_from("<6I", data, at + 8)
    marker = struct.unpack_from("<H", data, at + 42)[0]
    entry_check = struct.unpack_from("<I", data, at + 54)[0]
    assert (crc, header_offset, eocd, marker) == (0, 0, 0, 0)
    # Unpatched: passes the entry-point check and reports itself incomplete.
    assert entry_check == stub.entry_point
    # In initialised, writable data.
    section = [s for s in stub.sections if s[3] <= at < s[3] + s[4]]
    assert section and section[0][0] == b".data"


def test_no_zip_signature_anywhere(stub):
    for signature in ZIP_SIGNATURES:
        assert signature not in stub.data, signature


def test_icon_and_manifest(stub):
    resources = stub.resources()
    assert RT_ICON in resources and RT_GROUP_ICON in resources
    manifests = resources.get(RT_MANIFEST, [])
    assert [name for name, _ in manifests] == [1]
    text = manifests[0][1].decode("utf-8")
    assert 'requestedExecutionLevel level="asInvoker"' in text
    assert "<dependency" not in text
