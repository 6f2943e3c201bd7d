/*
 * Holds the application object and drives the program's life. The global object's constructor
 * registers itself in g_app before wWinMain runs; the entry point then names it, calls
 * InitInstance and enters the message loop. Either way out, the exit code comes from ExitInstance.
 */
#include "framework/winapp.h"

#include "framework/wnd.h"

namespace {

// Constant-initialized, hence null before any global constructor runs and not reset after the
// application object has registered.
CWinApp* g_app = nullptr;

std::wstring ModuleBaseName(HINSTANCE instance) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
    std::wstring name(path, length);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        name.erase(0, slash + 1);
    }
    // Searched after the folders are gone, so a dot in a folder name does no harm:
    // C:\v1.2\tool.exe gives "tool".
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) {
        name.erase(dot);
    }
    return name;
}

}  // namespace

CWinApp::CWinApp(const wchar_t* appName) {
    if (appName != nullptr) {
        m_appName = appName;
        m_pszAppName = m_appName.c_str();
    }
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) {
        g_app = nullptr;
    }
}

void CWinApp::InitApplicationName(HINSTANCE instance) {
    m_hInstance = instance;
    if (m_pszAppName == nullptr) {
        m_appName = ModuleBaseName(instance);
        m_pszAppName = m_appName.c_str();
    }
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::Run() {
    MSG message;
    // Stops at 0, for WM_QUIT, and also at -1, for an error.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return ExitInstance();
}

int CWinApp::ExitInstance() {
    return 0;
}

HICON CWinApp::LoadIcon(UINT id) const {
    return ::LoadIconW(m_hInstance, MAKEINTRESOURCEW(id));
}

void CWinApp::SetRegistryKey(const wchar_t* key) {
    m_registryKey = key;
    m_pszRegistryKey = m_registryKey.c_str();
    // Copies the pointer as it is now, so the application name must already be set.
    m_pszProfileName = m_pszAppName;
}

CWinApp* GetApp() {
    return g_app;
}

CWnd* GetMainWnd() {
    return g_app != nullptr ? g_app->m_pMainWnd : nullptr;
}

HWND OwnerWindow(CWnd* parent) {
    HWND owner = parent != nullptr ? parent->GetSafeHwnd() : nullptr;
    // Also reached when a parent is given but has no window yet.
    if (owner == nullptr && GetMainWnd() != nullptr) {
        owner = GetMainWnd()->GetSafeHwnd();
    }
    return owner;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    CWinApp* app = GetApp();
    if (app == nullptr) {
        return -1;
    }
    app->InitApplicationName(instance);
    if (!app->InitInstance()) {
        return app->ExitInstance();
    }
    return app->Run();
}
