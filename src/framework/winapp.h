#pragma once
// CWinApp: the application object. The program defines exactly one, as a global; the framework's
// entry point (wWinMain) finds it and runs InitInstance.

#include <windows.h>

#include <string>

#include "framework/message_map.h"

class CWnd;

// The framework's help command.
constexpr UINT ID_HELP = 0xE146;

class CWinApp : public CCmdTarget {
  public:
    // appName null: the executable's file name without its extension names the application.
    explicit CWinApp(const wchar_t* appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // FALSE ends the program at once: no message loop runs, ExitInstance follows.
    virtual BOOL InitInstance();
    // The message loop for an application that returned TRUE from InitInstance.
    virtual int Run();
    // The process's exit code.
    virtual int ExitInstance();

    // The icon resource id at the system's large-icon size; null when it is missing.
    HICON LoadIcon(UINT id) const;

    // The help command; no help file ships with the program, so there is nothing to open.
    void OnHelp() {}

    HINSTANCE m_hInstance = nullptr;
    const wchar_t* m_pszAppName = nullptr;
    const wchar_t* m_pszRegistryKey = nullptr;
    const wchar_t* m_pszProfileName = nullptr;
    CWnd* m_pMainWnd = nullptr;

    // Called by the entry point before InitInstance.
    void InitApplicationName(HINSTANCE instance);

  protected:
    // Names the registry key under which the application would keep its settings. Nothing is
    // created until a setting is written.
    void SetRegistryKey(const wchar_t* key);

  private:
    std::wstring m_appName;
    std::wstring m_registryKey;
};

// The application object, and its main window (null while there is none).
CWinApp* GetApp();
CWnd* GetMainWnd();

// The owner of a modal window: the parent's window, or the main window's when there is no parent.
HWND OwnerWindow(CWnd* parent);
