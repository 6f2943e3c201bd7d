#include "framework/dialog.h"

#include "framework/file.h"
#include "framework/invalid_arg.h"
#include "framework/text.h"
#include "framework/winapp.h"

namespace {

// Command ids from here up are system commands, which the application object never handles.
constexpr UINT FIRST_SYSTEM_COMMAND = 0xF000;

// The messages whose result a dialog procedure returns directly instead of in DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
    switch (message) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
        case WM_INITDIALOG:
            return true;
        default:
            return false;
    }
}

}  // namespace

void DDX_Control(CDataExchange* pDX, int controlId, CWnd& control) {
    if (control.GetSafeHwnd() == nullptr) {
        pDX->m_pDlgWnd->BindControl(control, controlId);
    }
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
    const INT_PTR result =
        DialogBoxParamW(GetApp()->m_hInstance, MAKEINTRESOURCEW(m_templateId),
                        OwnerWindow(m_pParentWnd), DialogProc, reinterpret_cast<LPARAM>(this));
    // The controls' windows died with the dialog's.
    for (CWnd* control : m_boundControls) {
        control->Detach();
    }
    m_boundControls.clear();
    m_hWnd = nullptr;
    return result;
}

void CDialog::EndDialog(int result) {
    ::EndDialog(m_hWnd, result);
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

void CDialog::BindControl(CWnd& control, int controlId) {
    control.Attach(::GetDlgItem(m_hWnd, controlId));
    m_boundControls.push_back(&control);
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::ReportError(const std::wstring& text) {
    MessageBoxW(m_hWnd, text.c_str(), GetApp()->m_pszAppName, MB_ICONERROR | MB_OK);
}

// noexcept: an exception must never unwind through the window manager's frames; anything the
// guard below does not know ends the program on the spot instead.
INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam,
                                     LPARAM lParam) noexcept {
    CDialog* dialog = nullptr;
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CDialog*>(lParam);
        dialog->m_hWnd = hWnd;
        SetWindowLongPtrW(hWnd, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
    } else {
        dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hWnd, DWLP_USER));
    }
    if (dialog == nullptr) {
        return FALSE;  // messages that come before WM_INITDIALOG
    }
    try {
        return dialog->HandleMessage(message, wParam, lParam);
    } catch (const CFileException& error) {
        dialog->ReportError(Utf8ToWide(error.GetErrorMessage()).GetString());
    } catch (const CInvalidArgException& error) {
        dialog->ReportError(error.GetErrorMessage());
    }
    return TRUE;  // the message that raised the error counts as handled
}

INT_PTR CDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        return OnInitDialog();
    }
    UINT code = 0;
    UINT id = 0;
    if (message == WM_COMMAND) {
        id = LOWORD(wParam);
        // Menus and accelerators (no control window) are plain commands.
        code = lParam != 0 ? HIWORD(wParam) : 0;
    }

    const bool outerPassToDefault = m_passToDefault;  // handlers may send messages to themselves
    m_passToDefault = false;
    LRESULT result = 0;
    bool handled = OnCmdMsg(message, code, id, wParam, lParam, result);
    if (!handled && message == WM_COMMAND && code == 0 && id < FIRST_SYSTEM_COMMAND &&
        GetApp() != nullptr) {
        // A command that the dialog does not handle goes on to the application object.
        handled = GetApp()->OnCmdMsg(message, code, id, wParam, lParam, result);
    }
    const bool passToDefault = m_passToDefault;
    m_passToDefault = outerPassToDefault;

    if (!handled || passToDefault) {
        return FALSE;
    }
    if (ReturnsResultDirectly(message)) {
        return result;
    }
    SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}
