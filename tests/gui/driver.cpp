// Drives a running Zorvane.exe from outside, as an operator would, for the GUI test script: finds
// the main dialog by its caption, reads its controls, presses its buttons, answers the file dialog
// and the message boxes. One command per run. It prints what it saw as "key value" lines and exits
// 0 when the command could be carried out, 1 when not, 2 for a usage error; judging what it saw is
// the script's business.
//
// A button is pressed with BM_CLICK sent from a second thread: the handler runs inside that call,
// a write synchronously, so the call returns exactly when the handler has ended, while the main
// thread watches the status line and answers the dialogs that the handler opens. Texts are read
// with InternalGetWindowText, which needs no answer from the busy dialog.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "text/utf8_win32.h"
#include "resource.h"

namespace {

constexpr DWORD POLL_MS = 10;
constexpr DWORD FIND_TIMEOUT_MS = 20000;
constexpr UINT SEND_TIMEOUT_MS = 5000;
constexpr int MESSAGE_BOX_TEXT_ID = 0xFFFF;  // the static that holds a message box's text
constexpr int FILE_NAME_EDIT_ID = 1152;      // the new-style file dialog's file-name field

const wchar_t* const DIALOG_CAPTION = L"Zorvane";

void Print(const char* key, const std::wstring& value) {
    std::printf("%s %s\n", key, Utf16ToUtf8(value).c_str());
    std::fflush(stdout);
}

void Print(const char* key, long long value) {
    std::printf("%s %lld\n", key, value);
    std::fflush(stdout);
}

[[noreturn]] void Fail(const char* what) {
    std::printf("error %s\n", what);
    std::fflush(stdout);
    std::exit(1);
}

// The window's own text, without sending it a message.
std::wstring TextOf(HWND hwnd) {
    wchar_t buffer[1024] = {};
    const int length = InternalGetWindowText(hwnd, buffer, 1024);
    return std::wstring(buffer, static_cast<size_t>(length > 0 ? length : 0));
}

// The text that the control reports (an edit field keeps its text to itself).
std::wstring TextByMessage(HWND hwnd) {
    wchar_t buffer[1024] = {};
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                             SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &length)) {
        Fail("WM_GETTEXT timed out");
    }
    return std::wstring(buffer, static_cast<size_t>(length));
}

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS,
                             &result)) {
        Fail("message timed out");
    }
    return static_cast<LRESULT>(result);
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t buffer[256] = {};
    const int length = GetClassNameW(hwnd, buffer, 256);
    return std::wstring(buffer, static_cast<size_t>(length > 0 ? length : 0));
}

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

bool IsVisibleDialog(HWND hwnd) {
    return IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770";
}

// The main dialog carries the port list; a message box with the same caption does not.
HWND FindMainDialog() {
    for (HWND hwnd : TopLevelWindows()) {
        if (IsVisibleDialog(hwnd) && TextOf(hwnd) == DIALOG_CAPTION &&
            GetDlgItem(hwnd, IDC_PORT) != nullptr) {
            return hwnd;
        }
    }
    return nullptr;
}

// A message box or the file dialog, owned by the main dialog.
HWND FindOwnedDialog(HWND main) {
    for (HWND hwnd : TopLevelWindows()) {
        if (hwnd != main && IsVisibleDialog(hwnd) && GetWindow(hwnd, GW_OWNER) == main) {
            return hwnd;
        }
    }
    return nullptr;
}

template <typename Condition>
bool WaitUntil(DWORD timeoutMs, Condition condition) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) {
            return true;
        }
        if (GetTickCount() - start >= timeoutMs) {
            return false;
        }
        Sleep(POLL_MS);
    }
}

template <typename Find>
HWND WaitFor(DWORD timeoutMs, Find find) {
    HWND found = nullptr;
    WaitUntil(timeoutMs, [&] { return (found = find()) != nullptr; });
    return found;
}

HWND MainDialog() {
    HWND main = WaitFor(FIND_TIMEOUT_MS, FindMainDialog);
    if (main == nullptr) {
        Fail("no dialog");
    }
    return main;
}

HWND Control(HWND main, int id) {
    HWND control = GetDlgItem(main, id);
    if (control == nullptr) {
        Fail("no such control");
    }
    return control;
}

bool IsMessageBox(HWND hwnd) {
    return GetDlgItem(hwnd, MESSAGE_BOX_TEXT_ID) != nullptr;
}

// Prints a message box's caption, text and buttons, then presses OK (or its only button).
void AnswerMessageBox(HWND box) {
    Print("box-caption", TextOf(box));
    Print("box-text", TextOf(GetDlgItem(box, MESSAGE_BOX_TEXT_ID)));
    HWND icon = nullptr;
    HWND press = nullptr;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) {
            continue;
        }
        const std::wstring kind = ClassOf(child);
        if (kind == L"Button") {
            Print("box-button", TextOf(child));
            press = child;
        } else if (kind == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_ICON) != 0) {
            icon = child;
        }
    }
    Print("box-icon", icon != nullptr && Send(icon, STM_GETICON) != 0 ? L"yes" : L"no");
    if (press != nullptr) {
        PostMessageW(press, BM_CLICK, 0, 0);
    }
    WaitUntil(FIND_TIMEOUT_MS, [box] { return !IsWindow(box); });
}

enum class FileChoice { Open, Cancel };

// Fills the file dialog's name field and presses Open, or presses Cancel.
void AnswerFileDialog(HWND dialog, FileChoice choice, const std::wstring& path) {
    Print("file-dialog", TextOf(dialog));
    if (choice == FileChoice::Open) {
        HWND name = GetDlgItem(dialog, FILE_NAME_EDIT_ID);
        if (name == nullptr) {
            Fail("no file name field");
        }
        Send(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    }
    PostMessageW(GetDlgItem(dialog, choice == FileChoice::Open ? IDOK : IDCANCEL), BM_CLICK, 0, 0);
    WaitUntil(FIND_TIMEOUT_MS, [dialog] { return !IsWindow(dialog); });
}

struct PressOptions {
    DWORD timeoutMs = 30000;
    FileChoice fileChoice = FileChoice::Cancel;
    std::wstring path;
};

// Presses the button and follows its handler to the end: prints every status text it shows, and
// answers the dialogs that it opens. Exit 0 when the handler returned within the timeout.
int Press(int buttonId, const PressOptions& options) {
    HWND main = MainDialog();
    HWND button = Control(main, buttonId);
    HWND status = Control(main, IDC_STATUS);

    std::wstring shown = TextOf(status);
    Print("status", shown);
    const DWORD start = GetTickCount();
    std::atomic<bool> returned = false;
    std::thread presser([&] {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, options.timeoutMs, &result);
        returned = true;
    });

    while (!returned && GetTickCount() - start < options.timeoutMs) {
        const std::wstring now = TextOf(status);
        if (now != shown) {
            shown = now;
            Print("status", shown);
        }
        if (HWND owned = FindOwnedDialog(main)) {
            if (IsMessageBox(owned)) {
                Print("box-after-ms", static_cast<long long>(GetTickCount() - start));
                AnswerMessageBox(owned);
            } else {
                AnswerFileDialog(owned, options.fileChoice, options.path);
            }
        }
        Sleep(POLL_MS);
    }
    presser.join();
    const std::wstring last = TextOf(status);
    if (last != shown) {
        Print("status", last);
    }
    Print("elapsed-ms", static_cast<long long>(GetTickCount() - start));
    Print("handler", returned && IsWindow(main) ? L"returned" : L"still running");
    return returned ? 0 : 1;
}

std::wstring SystemText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
        text.pop_back();
    }
    return text;
}

void PrintPorts(HWND main) {
    HWND ports = Control(main, IDC_PORT);
    const LRESULT count = Send(ports, CB_GETCOUNT);
    Print("count", count);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t item[256] = {};
        if (Send(ports, CB_GETLBTEXTLEN, static_cast<WPARAM>(i)) < 256) {
            Send(ports, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
        }
        Print("item", item);
    }
    Print("selected", Send(ports, CB_GETCURSEL));
    Print("edit", TextByMessage(ports));
}

// The control that has the keyboard focus in the dialog's thread.
void PrintFocus(HWND main) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info) ||
        info.hwndFocus == nullptr) {
        Print("focus", L"(none)");
        return;
    }
    Print("focus", TextOf(info.hwndFocus));
    Print("focus-id", GetDlgCtrlID(info.hwndFocus));
}

int Usage() {
    std::fprintf(stderr,
                 "usage: driver COMMAND\n"
                 "  wait                      wait for the dialog\n"
                 "  ports | status | focus    read the port list, status line or focus\n"
                 "  write [TIMEOUT_MS]        press Write and follow it to its end\n"
                 "  select-file WINDOWS_PATH  press Select File and choose the file\n"
                 "  cancel-file               press Select File and cancel\n"
                 "  set-port INDEX            select a list item (CB_SETCURSEL)\n"
                 "  type-port TEXT            type into the port field's edit part\n"
                 "  escape | close            end the dialog with Esc or the close box\n"
                 "  wait-closed               wait until the dialog is gone\n"
                 "  rect                      repaint the dialog, print its place on the screen\n"
                 "  minimize | restore        minimise or restore the dialog\n"
                 "  system-text CODE          the system's text for an error code\n"
                 "  hold-file WINDOWS_PATH MS open the file unshared for MS ms\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    const std::wstring arg = argc >= 3 ? Utf8ToUtf16(std::string_view(argv[2])) : L"";

    if (command == "system-text" && argc == 3) {
        Print("text", SystemText(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10))));
        return 0;
    }
    if (command == "hold-file" && argc == 4) {
        HANDLE file = CreateFileW(arg.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            Fail("cannot open the file");
        }
        Print("holding", arg);
        Sleep(static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
        CloseHandle(file);
        return 0;
    }

    if (command == "wait-closed") {
        if (!WaitUntil(FIND_TIMEOUT_MS, [] { return FindMainDialog() == nullptr; })) {
            Fail("dialog still open");
        }
        Print("closed", L"yes");
        return 0;
    }

    HWND main = MainDialog();
    if (command == "wait") {
        Print("dialog", TextOf(main));
    } else if (command == "ports") {
        PrintPorts(main);
    } else if (command == "status") {
        Print("status", TextOf(Control(main, IDC_STATUS)));
    } else if (command == "focus") {
        PrintFocus(main);
    } else if (command == "write") {
        PressOptions options;
        if (argc >= 3) {
            options.timeoutMs = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
        }
        return Press(IDC_WRITE, options);
    } else if (command == "select-file" && argc == 3) {
        return Press(IDC_SELECT_FILE, {30000, FileChoice::Open, arg});
    } else if (command == "cancel-file") {
        return Press(IDC_SELECT_FILE, {30000, FileChoice::Cancel, L""});
    } else if (command == "set-port" && argc == 3) {
        Send(Control(main, IDC_PORT), CB_SETCURSEL, std::strtoul(argv[2], nullptr, 10));
        PrintPorts(main);
    } else if (command == "type-port" && argc == 3) {
        HWND edit = FindWindowExW(Control(main, IDC_PORT), nullptr, L"Edit", nullptr);
        if (edit == nullptr) {
            Fail("no edit field");
        }
        // Typed, not set: WM_SETTEXT leaves the list selection alone, keystrokes do not.
        Send(edit, EM_SETSEL, 0, -1);
        for (const wchar_t c : arg) {
            PostMessageW(edit, WM_CHAR, c, 1);
        }
        if (!WaitUntil(FIND_TIMEOUT_MS, [edit, &arg] { return TextByMessage(edit) == arg; })) {
            Fail("the typed text did not arrive");
        }
        PrintPorts(main);
    } else if (command == "escape") {
        // To the focused control, as a key press: the dialog's own loop turns it into IDCANCEL.
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info);
        HWND target = info.hwndFocus != nullptr ? info.hwndFocus : main;
        PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        PostMessageW(target, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001u));
    } else if (command == "close") {
        PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (command == "rect") {
        // Brought up to date first, frame included, for the screenshot that follows.
        RedrawWindow(main, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        Send(main, WM_NULL);
        RECT rect{};
        GetWindowRect(main, &rect);
        std::printf("rect %ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
    } else if (command == "minimize" || command == "restore") {
        ShowWindow(main, command == "minimize" ? SW_MINIMIZE : SW_RESTORE);
        Print("iconic", IsIconic(main) ? L"yes" : L"no");
    } else {
        return Usage();
    }
    return 0;
}
