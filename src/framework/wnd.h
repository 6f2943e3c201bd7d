#pragma once
// CWnd: a C++ object that stands for a window while it is attached to one.

#include <windows.h>

#include "framework/message_map.h"

class CWnd : public CCmdTarget {
  public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    void Attach(HWND hWnd) { m_hWnd = hWnd; }
    HWND Detach();

    void SetWindowText(const wchar_t* text);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL IsIconic() const;
    void GetClientRect(RECT* rect) const;

    HWND m_hWnd = nullptr;

  protected:
    // Leaves the message being handled to the window's default processing.
    void Default() { m_passToDefault = true; }
    // The default painting.
    void OnPaint() { Default(); }

    // Set by Default() while a handler runs; read by the dispatcher when the handler returns.
    bool m_passToDefault = false;
};

// Paints inside WM_PAINT: BeginPaint on construction, EndPaint on destruction.
class CPaintDC {
  public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon);

    PAINTSTRUCT m_ps{};

  private:
    HWND m_hWnd;
    HDC m_hDC;
};
