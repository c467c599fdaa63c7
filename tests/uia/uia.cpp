// uia.exe: the UI-automation helper of the Wine tests. A small Win32 console
// program run in the same Wine prefix as the self-extractor under test; it
// finds the stub's windows, reads message boxes and dialog controls, types
// into edits and presses buttons, and prints what it sees as one JSON value
// on stdout.
//
//   uia list                          visible top-level windows
//   uia wait WINDOW [timeout_ms]        wait until a visible window matches WINDOW
//   uia gone WINDOW [timeout_ms]        wait until no visible window matches WINDOW
//   uia box [timeout_ms [WINDOW]]       the current message box (the one fitting
//                                     WINDOW): title, text, icon, buttons,
//                                     default button
//   uia answer BUTTON [timeout_ms [WINDOW]]
//                                     press a message box button (text or id)
//   uia controls WINDOW [timeout_ms]    a dialog's child controls
//   uia settext WINDOW ID TEXT          set a control's text
//   uia click WINDOW ID                 WM_COMMAND(ID, BN_CLICKED) to the dialog
//   uia check WINDOW ID 0|1             set a check box
//   uia key WINDOW VK [ID]              WM_KEYDOWN/WM_KEYUP to the window (or its
//                                     control ID)
//   uia close WINDOW                    WM_CLOSE to the window
//   uia run CMDLINE                   starts a program with exactly this
//                                     command line, prints its pid, waits for
//                                     it and exits with its exit status; the
//                                     program dies with uia (a job object)
//
// WINDOW is a window title (exact, else a prefix of the title), "class:NAME",
// or "hwnd:0xHEX". Exit status: 0 done, 1 not found or timed out, 2 usage,
// 3 the window did not respond or the operation failed (for "run": the
// program's own exit status, 125 when it could not be started).
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

namespace {

const DWORD kSendTimeoutMs = 2000;
const DWORD kDefaultWaitMs = 10000;
const DWORD kPollMs = 25;

enum Exit { kOk = 0, kNotFound = 1, kUsage = 2, kFailed = 3 };

// ---- JSON output (pure ASCII: everything else as \uXXXX) ----

void PutJsonString(const wchar_t* text) {
  putchar('"');
  for (const wchar_t* p = text; *p; ++p) {
    unsigned c = (unsigned)*p;
    if (c == '"' || c == '\\') {
      putchar('\\');
      putchar((int)c);
    } else if (c == '\n') {
      fputs("\\n", stdout);
    } else if (c == '\r') {
      fputs("\\r", stdout);
    } else if (c == '\t') {
      fputs("\\t", stdout);
    } else if (c < 0x20 || c > 0x7E) {
      printf("\\u%04x", c);
    } else {
      putchar((int)c);
    }
  }
  putchar('"');
}

void PutKey(const char* key) { printf("\"%s\": ", key); }

// ---- window texts and identities ----

struct Text {
  wchar_t chars[4096];
};

// WM_GETTEXT through SendMessageTimeout: works for controls of other
// processes and never hangs on a busy window.
bool GetText(HWND window, Text* out) {
  out->chars[0] = 0;
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, sizeof(out->chars) / sizeof(wchar_t),
                           (LPARAM)out->chars, SMTO_ABORTIFHUNG, kSendTimeoutMs, &result)) {
    out->chars[0] = 0;
    return false;
  }
  out->chars[sizeof(out->chars) / sizeof(wchar_t) - 1] = 0;
  return true;
}

void GetClass(HWND window, wchar_t* name, int size) {
  if (!GetClassNameW(window, name, size)) name[0] = 0;
}

bool IsClass(HWND window, const wchar_t* name) {
  wchar_t cls[256];
  GetClass(window, cls, 256);
  return _wcsicmp(cls, name) == 0;
}

// ---- window selectors ----

struct Selector {
  enum Kind { kTitle, kClass, kHandle } kind;
  const wchar_t* text;
  HWND handle;
};

bool ParseSelector(const wchar_t* arg, Selector* selector) {
  if (wcsncmp(arg, L"class:", 6) == 0) {
    selector->kind = Selector::kClass;
    selector->text = arg + 6;
  } else if (wcsncmp(arg, L"hwnd:", 5) == 0) {
    selector->kind = Selector::kHandle;
    selector->handle = (HWND)(ULONG_PTR)wcstoul(arg + 5, nullptr, 16);
    if (!selector->handle) return false;
  } else {
    selector->kind = Selector::kTitle;
    selector->text = arg;
  }
  return true;
}

bool HasChildOfClass(HWND parent, const wchar_t* cls) {
  return FindWindowExW(parent, nullptr, cls, nullptr) != nullptr;
}

// A message box: a dialog-class window with no edit control (the main
// dialog and the password prompt both have one).
bool IsMessageBox(HWND window) {
  return IsClass(window, L"#32770") && !HasChildOfClass(window, L"Edit");
}

// How well a window fits a selector: 0 not, 1 by title prefix, 2 fully.
int Fit(HWND window, const Selector& selector) {
  if (selector.kind == Selector::kHandle) return window == selector.handle ? 2 : 0;
  if (selector.kind == Selector::kClass) return IsClass(window, selector.text) ? 2 : 0;
  wchar_t title[1024];
  if (!GetWindowTextW(window, title, 1024)) title[0] = 0;
  if (wcscmp(title, selector.text) == 0) return 2;
  size_t n = wcslen(selector.text);
  return (n > 0 && wcsncmp(title, selector.text, n) == 0) ? 1 : 0;
}

struct Search {
  const Selector* selector;  // null: any window (message boxes only)
  bool messageBoxOnly;
  HWND exact;
  HWND prefix;
};

BOOL CALLBACK VisitTopLevel(HWND window, LPARAM data) {
  Search* s = (Search*)data;
  if (!IsWindowVisible(window)) return TRUE;
  if (s->messageBoxOnly && !IsMessageBox(window)) return TRUE;
  int fit = s->selector ? Fit(window, *s->selector) : 2;
  if (fit == 2) {
    s->exact = window;
    return FALSE;
  }
  if (fit == 1 && !s->prefix) s->prefix = window;
  return TRUE;
}

HWND FindOnce(const Selector& selector) {
  if (selector.kind == Selector::kHandle)
    return (IsWindow(selector.handle) && IsWindowVisible(selector.handle)) ? selector.handle
                                                                           : nullptr;
  Search s = {&selector, false, nullptr, nullptr};
  EnumWindows(VisitTopLevel, (LPARAM)&s);
  return s.exact ? s.exact : s.prefix;
}

// The foreground message box if there is one, else any (fitting WINDOW when
// given).
HWND FindMessageBoxOnce(const Selector* selector) {
  HWND fg = GetForegroundWindow();
  if (fg && IsWindowVisible(fg) && IsMessageBox(fg) && (!selector || Fit(fg, *selector))) return fg;
  Search s = {selector, true, nullptr, nullptr};
  EnumWindows(VisitTopLevel, (LPARAM)&s);
  return s.exact ? s.exact : s.prefix;
}

template <typename Finder>
HWND WaitFor(Finder find, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND w = find();
    if (w) return w;
    if (GetTickCount() - start >= timeoutMs) return nullptr;
    Sleep(kPollMs);
  }
}

HWND WaitForSelector(const Selector& selector, DWORD timeoutMs) {
  return WaitFor([&] { return FindOnce(selector); }, timeoutMs);
}

HWND WaitForMessageBox(DWORD timeoutMs, const Selector* selector) {
  // A box is ready once its buttons exist.
  return WaitFor(
      [selector] {
        HWND box = FindMessageBoxOnce(selector);
        return (box && FindWindowExW(box, nullptr, L"Button", nullptr)) ? box : nullptr;
      },
      timeoutMs);
}

// ---- describing windows ----

void PutWindowHeader(HWND window) {
  wchar_t title[1024], cls[256];
  if (!GetWindowTextW(window, title, 1024)) title[0] = 0;
  GetClass(window, cls, 256);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  RECT r = {};
  GetWindowRect(window, &r);
  printf("\"hwnd\": \"0x%lx\", ", (unsigned long)(ULONG_PTR)window);
  PutKey("title");
  PutJsonString(title);
  fputs(", ", stdout);
  PutKey("class");
  PutJsonString(cls);
  printf(", \"pid\": %lu, \"rect\": [%ld, %ld, %ld, %ld]", pid, r.left, r.top, r.right, r.bottom);
}

BOOL CALLBACK ListTopLevel(HWND window, LPARAM data) {
  int* count = (int*)data;
  if (!IsWindowVisible(window)) return TRUE;
  fputs(*count ? ",\n {" : "\n {", stdout);
  PutWindowHeader(window);
  putchar('}');
  ++*count;
  return TRUE;
}

struct ControlList {
  HWND parent;
  HWND items[256];
  int count;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM data) {
  ControlList* list = (ControlList*)data;
  if (GetParent(window) != list->parent) return TRUE;  // direct children only
  if (list->count < 256) list->items[list->count++] = window;
  return TRUE;
}

void CollectControls(HWND parent, ControlList* list) {
  list->parent = parent;
  list->count = 0;
  EnumChildWindows(parent, CollectChild, (LPARAM)list);
}

void PutControl(HWND control) {
  Text text;
  GetText(control, &text);
  wchar_t cls[256];
  GetClass(control, cls, 256);
  LONG style = GetWindowLongW(control, GWL_STYLE);
  RECT r = {};
  GetWindowRect(control, &r);
  printf("{\"id\": %d, ", (int)(WORD)GetDlgCtrlID(control));
  PutKey("class");
  PutJsonString(cls);
  fputs(", ", stdout);
  PutKey("text");
  PutJsonString(text.chars);
  printf(
      ", \"visible\": %s, \"enabled\": %s, \"style\": \"0x%08lx\", \"hwnd\": \"0x%lx\", "
      "\"rect\": [%ld, %ld, %ld, %ld]}",
      IsWindowVisible(control) ? "true" : "false", IsWindowEnabled(control) ? "true" : "false",
      (unsigned long)style, (unsigned long)(ULONG_PTR)control, r.left, r.top, r.right, r.bottom);
}

// ---- message box icons ----

struct IconKind {
  const char* name;
  LPCWSTR id;
};
const IconKind kIcons[] = {
    {"hand", IDI_HAND},
    {"question", IDI_QUESTION},
    {"exclamation", IDI_EXCLAMATION},
    {"asterisk", IDI_ASTERISK},
};

HWND FindIconControl(HWND box) {
  ControlList list;
  CollectControls(box, &list);
  for (int i = 0; i < list.count; ++i) {
    if (!IsClass(list.items[i], L"Static")) continue;
    LONG style = GetWindowLongW(list.items[i], GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) return list.items[i];
  }
  return nullptr;
}

// Reads the control's pixels from the screen: a 32x32 block at its client
// origin.
bool CaptureScreen(HWND control, COLORREF* pixels, int size) {
  POINT origin = {0, 0};
  if (!ClientToScreen(control, &origin)) return false;
  HDC screen = GetDC(nullptr);
  if (!screen) return false;
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, size, size);
  HGDIOBJ old = SelectObject(mem, bmp);
  bool ok = BitBlt(mem, 0, 0, size, size, screen, origin.x, origin.y, SRCCOPY) != 0;
  for (int y = 0; ok && y < size; ++y)
    for (int x = 0; x < size; ++x) pixels[y * size + x] = GetPixel(mem, x, y);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

// Draws one system icon over `background` the way a static control shows it.
void RenderIcon(HICON icon, COLORREF background, COLORREF* pixels, int size) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, size, size);
  HGDIOBJ old = SelectObject(mem, bmp);
  RECT all = {0, 0, size, size};
  HBRUSH brush = CreateSolidBrush(background);
  FillRect(mem, &all, brush);
  DeleteObject(brush);
  DrawIconEx(mem, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) pixels[y * size + x] = GetPixel(mem, x, y);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

// Which IDI_* image the box shows, "none" when it shows none. The handle the
// static holds belongs to the other process, so it is compared by value
// first (system icons are shared on Windows) and otherwise by its pixels on
// the screen against each system icon drawn here.
const char* IdentifyIcon(HWND box, int* mismatch, const char** how) {
  *mismatch = -1;
  *how = "control";
  HWND control = FindIconControl(box);
  if (!control || !IsWindowVisible(control)) return "none";
  DWORD_PTR icon = 0;
  if (!SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &icon))
    return "unknown";
  if (!icon) return "none";
  // UIA_ICON_PIXELS=1 skips the handle comparison (to check the other way).
  bool byPixels = GetEnvironmentVariableW(L"UIA_ICON_PIXELS", nullptr, 0) != 0;
  for (const IconKind& k : kIcons)
    if (!byPixels && (HICON)icon == LoadIconW(nullptr, k.id)) {
      *mismatch = 0;
      *how = "handle";
      return k.name;
    }
  *how = "pixels";
  const int size = 32;
  static COLORREF shown[size * size], drawn[size * size];
  // The control may not have been painted yet.
  RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  Sleep(100);
  if (!CaptureScreen(control, shown, size)) return "unknown";
  COLORREF background = shown[0];
  const char* best = "unknown";
  int bestScore = size * size + 1;
  for (const IconKind& k : kIcons) {
    RenderIcon(LoadIconW(nullptr, k.id), background, drawn, size);
    int score = 0;
    for (int i = 0; i < size * size; ++i)
      if (shown[i] != drawn[i]) ++score;
    if (score < bestScore) {
      bestScore = score;
      best = k.name;
    }
  }
  *mismatch = bestScore;
  // A match differs in few pixels (anti-aliasing aside); a blank area or an
  // icon of the program's own is none of the system ones.
  return bestScore <= size * size / 10 ? best : "unknown";
}

// ---- message box buttons ----

// The default push button: the visible button drawn as default (message
// boxes mark theirs by style only), else the dialog's DM_GETDEFID answer.
int DefaultButtonId(HWND dialog) {
  for (HWND b = FindWindowExW(dialog, nullptr, L"Button", nullptr); b;
       b = FindWindowExW(dialog, b, L"Button", nullptr)) {
    LONG style = GetWindowLongW(b, GWL_STYLE);
    if (IsWindowVisible(b) && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return GetDlgCtrlID(b);
  }
  DWORD_PTR r = 0;
  if (SendMessageTimeoutW(dialog, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r) &&
      HIWORD(r) == DC_HASDEFID)
    return LOWORD(r);
  return 0;
}

// Button text without the mnemonic ampersands.
void PlainLabel(const wchar_t* text, wchar_t* out, int size) {
  int n = 0;
  for (const wchar_t* p = text; *p && n < size - 1; ++p) {
    if (*p == '&' && p[1] != '&') continue;
    if (*p == '&') ++p;
    out[n++] = *p;
  }
  out[n] = 0;
}

HWND FindButton(HWND dialog, const wchar_t* which) {
  wchar_t* end = nullptr;
  long id = wcstol(which, &end, 0);
  bool numeric = end && *end == 0 && end != which;
  ControlList list;
  CollectControls(dialog, &list);
  for (int i = 0; i < list.count; ++i) {
    HWND b = list.items[i];
    if (!IsClass(b, L"Button") || !IsWindowVisible(b)) continue;
    if (numeric) {
      if (GetDlgCtrlID(b) == id) return b;
      continue;
    }
    Text text;
    wchar_t plain[512];
    GetText(b, &text);
    PlainLabel(text.chars, plain, 512);
    if (_wcsicmp(plain, which) == 0 || _wcsicmp(text.chars, which) == 0) return b;
  }
  return nullptr;
}

void PutMessageBox(HWND box) {
  fputs("{", stdout);
  PutWindowHeader(box);
  Text text;
  HWND textControl = GetDlgItem(box, 0xFFFF);
  if (textControl)
    GetText(textControl, &text);
  else
    text.chars[0] = 0;
  fputs(", ", stdout);
  PutKey("text");
  PutJsonString(text.chars);
  int mismatch = 0;
  const char* how = "";
  const char* icon = IdentifyIcon(box, &mismatch, &how);
  printf(", \"icon\": \"%s\", \"icon_by\": \"%s\", \"icon_mismatch\": %d, \"buttons\": [", icon,
         how, mismatch);
  ControlList list;
  CollectControls(box, &list);
  int shown = 0;
  for (int i = 0; i < list.count; ++i) {
    HWND b = list.items[i];
    if (!IsClass(b, L"Button") || !IsWindowVisible(b)) continue;
    Text label;
    GetText(b, &label);
    wchar_t plain[512];
    PlainLabel(label.chars, plain, 512);
    printf("%s{\"id\": %d, \"text\": ", shown ? ", " : "", GetDlgCtrlID(b));
    PutJsonString(plain);
    putchar('}');
    ++shown;
  }
  printf("], \"default\": %d}\n", DefaultButtonId(box));
}

// ---- commands ----

DWORD TimeoutArg(int argc, wchar_t** argv, int index, DWORD fallback) {
  return argc > index ? (DWORD)wcstoul(argv[index], nullptr, 10) : fallback;
}

int Usage() {
  fputs(
      "usage: uia list | wait WINDOW [ms] | gone WINDOW [ms] | box [ms [WINDOW]] |\n"
      "       answer BUTTON [ms [WINDOW]] |\n"
      "       controls WINDOW [ms] | settext WINDOW ID TEXT | click WINDOW ID | check WINDOW ID "
      "0|1 |\n"
      "       key WINDOW VK [ID] | close WINDOW | run CMDLINE\n",
      stderr);
  return kUsage;
}

int NotFound(const char* what) {
  fprintf(stderr, "uia: %s not found\n", what);
  return kNotFound;
}

int CmdList() {
  int count = 0;
  putchar('[');
  EnumWindows(ListTopLevel, (LPARAM)&count);
  fputs("]\n", stdout);
  return kOk;
}

int CmdWait(const Selector& selector, DWORD timeout) {
  HWND w = WaitForSelector(selector, timeout);
  if (!w) return NotFound("window");
  putchar('{');
  PutWindowHeader(w);
  fputs("}\n", stdout);
  return kOk;
}

int CmdGone(const Selector& selector, DWORD timeout) {
  DWORD start = GetTickCount();
  while (FindOnce(selector)) {
    if (GetTickCount() - start >= timeout) {
      fputs("uia: window still there\n", stderr);
      return kNotFound;
    }
    Sleep(kPollMs);
  }
  fputs("{\"gone\": true}\n", stdout);
  return kOk;
}

int CmdBox(DWORD timeout, const Selector* selector) {
  HWND box = WaitForMessageBox(timeout, selector);
  if (!box) return NotFound("message box");
  Sleep(50);  // let the box finish its WM_INITDIALOG layout and first paint
  PutMessageBox(box);
  return kOk;
}

int CmdAnswer(const wchar_t* which, DWORD timeout, const Selector* selector) {
  HWND box = WaitForMessageBox(timeout, selector);
  if (!box) return NotFound("message box");
  HWND button = FindButton(box, which);
  if (!button) return NotFound("button");
  int id = GetDlgCtrlID(button);
  if (!PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button)) return kFailed;
  DWORD start = GetTickCount();
  while (IsWindow(box) && IsWindowVisible(box)) {
    if (GetTickCount() - start >= timeout) {
      fputs("uia: the message box did not close\n", stderr);
      return kFailed;
    }
    Sleep(kPollMs);
  }
  printf("{\"answered\": %d}\n", id);
  return kOk;
}

int CmdControls(const Selector& selector, DWORD timeout) {
  HWND w = WaitForSelector(selector, timeout);
  if (!w) return NotFound("window");
  ControlList list;
  CollectControls(w, &list);
  putchar('{');
  PutWindowHeader(w);
  printf(", \"default\": %d, \"controls\": [", DefaultButtonId(w));
  for (int i = 0; i < list.count; ++i) {
    fputs(i ? ",\n  " : "\n  ", stdout);
    PutControl(list.items[i]);
  }
  fputs("]}\n", stdout);
  return kOk;
}

HWND ControlOf(HWND dialog, const wchar_t* idText) {
  return GetDlgItem(dialog, (int)wcstol(idText, nullptr, 0));
}

int CmdSetText(const Selector& selector, const wchar_t* idText, const wchar_t* text) {
  HWND w = WaitForSelector(selector, kDefaultWaitMs);
  if (!w) return NotFound("window");
  HWND control = ControlOf(w, idText);
  if (!control) return NotFound("control");
  DWORD_PTR r = 0;
  if (!SendMessageTimeoutW(control, WM_SETTEXT, 0, (LPARAM)text, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &r))
    return kFailed;
  fputs("{\"set\": true}\n", stdout);
  return kOk;
}

int CmdClick(const Selector& selector, const wchar_t* idText) {
  HWND w = WaitForSelector(selector, kDefaultWaitMs);
  if (!w) return NotFound("window");
  int id = (int)wcstol(idText, nullptr, 0);
  HWND control = GetDlgItem(w, id);
  if (!PostMessageW(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)control)) return kFailed;
  printf("{\"clicked\": %d}\n", id);
  return kOk;
}

int CmdCheck(const Selector& selector, const wchar_t* idText, const wchar_t* state) {
  HWND w = WaitForSelector(selector, kDefaultWaitMs);
  if (!w) return NotFound("window");
  HWND control = ControlOf(w, idText);
  if (!control) return NotFound("control");
  WPARAM value = wcstol(state, nullptr, 10) ? BST_CHECKED : BST_UNCHECKED;
  DWORD_PTR r = 0;
  if (!SendMessageTimeoutW(control, BM_SETCHECK, value, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r))
    return kFailed;
  fputs("{\"checked\": true}\n", stdout);
  return kOk;
}

int CmdKey(const Selector& selector, const wchar_t* vkText, const wchar_t* idText) {
  HWND w = WaitForSelector(selector, kDefaultWaitMs);
  if (!w) return NotFound("window");
  HWND target = idText ? ControlOf(w, idText) : w;
  if (!target) return NotFound("control");
  UINT vk = (UINT)wcstoul(vkText, nullptr, 0);
  UINT scan = MapVirtualKeyW(vk, 0);
  if (!PostMessageW(target, WM_KEYDOWN, vk, 1 | (scan << 16)) ||
      !PostMessageW(target, WM_KEYUP, vk, 1 | (scan << 16) | 0xC0000000u))
    return kFailed;
  printf("{\"key\": %u}\n", vk);
  return kOk;
}

int CmdClose(const Selector& selector) {
  HWND w = WaitForSelector(selector, kDefaultWaitMs);
  if (!w) return NotFound("window");
  if (!PostMessageW(w, WM_CLOSE, 0, 0)) return kFailed;
  fputs("{\"closed\": true}\n", stdout);
  return kOk;
}

// Starts the command line as given (no quoting added), tied to a job that
// kills it when this process ends or is killed.
int CmdRun(const wchar_t* commandLine) {
  const int kCannotStart = 125;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  }
  static wchar_t line[32768];
  wcsncpy(line, commandLine, 32767);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                      &si, &pi)) {
    fprintf(stderr, "uia: cannot start the program (error %lu)\n", GetLastError());
    return kCannotStart;
  }
  if (job) AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  printf("{\"pid\": %lu}\n", pi.dwProcessId);
  fflush(stdout);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = kCannotStart;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  return (int)status;
}

int Run(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const wchar_t* cmd = argv[1];
  if (!wcscmp(cmd, L"list")) return CmdList();
  if (!wcscmp(cmd, L"run")) return argc == 3 ? CmdRun(argv[2]) : Usage();
  if (!wcscmp(cmd, L"box") || !wcscmp(cmd, L"answer")) {
    // box [ms [WINDOW]], answer BUTTON [ms [WINDOW]]
    bool isBox = cmd[0] == L'b';
    int first = isBox ? 2 : 3;
    if (!isBox && argc < 3) return Usage();
    Selector boxSelector;
    const Selector* selector = nullptr;
    if (argc > first + 1) {
      if (!ParseSelector(argv[first + 1], &boxSelector)) return Usage();
      selector = &boxSelector;
    }
    DWORD timeout = TimeoutArg(argc, argv, first, kDefaultWaitMs);
    return isBox ? CmdBox(timeout, selector) : CmdAnswer(argv[2], timeout, selector);
  }
  if (argc < 3) return Usage();
  Selector selector;
  if (!ParseSelector(argv[2], &selector)) return Usage();
  if (!wcscmp(cmd, L"wait")) return CmdWait(selector, TimeoutArg(argc, argv, 3, kDefaultWaitMs));
  if (!wcscmp(cmd, L"gone")) return CmdGone(selector, TimeoutArg(argc, argv, 3, kDefaultWaitMs));
  if (!wcscmp(cmd, L"controls"))
    return CmdControls(selector, TimeoutArg(argc, argv, 3, kDefaultWaitMs));
  if (!wcscmp(cmd, L"close")) return CmdClose(selector);
  if (argc < 4) return Usage();
  if (!wcscmp(cmd, L"click")) return CmdClick(selector, argv[3]);
  if (!wcscmp(cmd, L"key")) return CmdKey(selector, argv[3], argc > 4 ? argv[4] : nullptr);
  if (argc < 5) return Usage();
  if (!wcscmp(cmd, L"settext")) return CmdSetText(selector, argv[3], argv[4]);
  if (!wcscmp(cmd, L"check")) return CmdCheck(selector, argv[3], argv[4]);
  return Usage();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int status = Run(argc, argv);
  fflush(stdout);
  return status;
}
