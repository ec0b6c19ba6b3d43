// A test tool for Windows (and Wine): waits for a message box by its caption, writes its text to standard
// output as UTF-8 (exactly, line feeds as they are), names its buttons on standard error, and presses one of
// them when asked.
//
//   msgbox_reader CAPTION [--timeout SECONDS] [--press BUTTON]
//   msgbox_reader --list
//
// BUTTON is a button's text without its mnemonic ampersand ("OK", "Yes", "Cancel"). Exit status: 0 when the
// box was found (and the button pressed), 1 when no box with that caption showed within the time (30 s by
// default), 2 for a wrong command line or a button the box does not have. --list writes the class and title of
// every visible top-level window, one a line, tab between, and exits 0.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void write(DWORD which, const std::string& text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::wstring windowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

std::wstring className(HWND window) {
    wchar_t name[256];
    const int n = ::GetClassNameW(window, name, 256);
    return std::wstring(name, static_cast<std::size_t>(n > 0 ? n : 0));
}

std::wstring withoutMnemonic(std::wstring text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size()) ++i;  // "&&" stands for one ampersand
        out += text[i];
    }
    return out;
}

struct Search {
    std::wstring caption;
    HWND found = nullptr;
};

// Dialog boxes (the message box's class) only, visible, with exactly the caption.
BOOL CALLBACK findBox(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    if (::IsWindowVisible(window) && className(window) == L"#32770" && windowText(window) == search->caption) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

struct Parts {
    std::wstring text;
    std::vector<HWND> buttons;
};

BOOL CALLBACK collectParts(HWND child, LPARAM data) {
    auto* parts = reinterpret_cast<Parts*>(data);
    const std::wstring kind = className(child);
    // The text is the static that is not the icon; the buttons left hidden for this box's kind do not count.
    if (_wcsicmp(kind.c_str(), L"Static") == 0 && (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
        const std::wstring text = windowText(child);
        if (!text.empty() && parts->text.empty()) parts->text = text;
    } else if (_wcsicmp(kind.c_str(), L"Button") == 0 && ::IsWindowVisible(child)) {
        parts->buttons.push_back(child);
    }
    return TRUE;
}

BOOL CALLBACK listWindow(HWND window, LPARAM) {
    if (::IsWindowVisible(window)) write(STD_OUTPUT_HANDLE, utf8(className(window)) + "\t" + utf8(windowText(window)) + "\n");
    return TRUE;
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argc == 2 && std::wstring(argv[1]) == L"--list") {
        ::EnumWindows(listWindow, 0);
        return 0;
    }
    if (argc < 2) {
        write(STD_ERROR_HANDLE, "usage: msgbox_reader CAPTION [--timeout SECONDS] [--press BUTTON] | --list\n");
        return 2;
    }
    Search search{argv[1]};
    DWORD timeoutMs = 30000;
    std::wstring press;
    for (int i = 2; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--timeout" && i + 1 < argc) {
            timeoutMs = static_cast<DWORD>(_wtoi(argv[++i])) * 1000;
        } else if (option == L"--press" && i + 1 < argc) {
            press = argv[++i];
        } else {
            write(STD_ERROR_HANDLE, "msgbox_reader: unknown option " + utf8(option) + "\n");
            return 2;
        }
    }

    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (!search.found) {
        ::EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
        if (search.found) break;
        if (::GetTickCount64() >= deadline) {
            write(STD_ERROR_HANDLE, "msgbox_reader: no message box \"" + utf8(search.caption) + "\" showed\n");
            return 1;
        }
        ::Sleep(100);
    }
    // The box fills in its controls while it is being made; read once it answers its messages.
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(search.found, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);

    Parts parts;
    ::EnumChildWindows(search.found, collectParts, reinterpret_cast<LPARAM>(&parts));
    write(STD_OUTPUT_HANDLE, utf8(parts.text));
    std::string names;
    for (HWND button : parts.buttons) names += (names.empty() ? "" : ", ") + utf8(withoutMnemonic(windowText(button)));
    write(STD_ERROR_HANDLE, "msgbox_reader: buttons: " + names + "\n");

    if (press.empty()) return 0;
    for (HWND button : parts.buttons) {
        if (withoutMnemonic(windowText(button)) != press) continue;
        // As a click would: the box ends with that button's id.
        ::PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                       reinterpret_cast<LPARAM>(button));
        return 0;
    }
    write(STD_ERROR_HANDLE, "msgbox_reader: the box has no button \"" + utf8(press) + "\"\n");
    return 2;
}
