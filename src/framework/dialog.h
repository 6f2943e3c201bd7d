#pragma once
// CDialog: a modal dialog on a resource template, with a message map, dialog data exchange and
// the guard that turns the framework's exceptions into its standard error box.

#include <windows.h>

#include <string>
#include <vector>

#include "framework/wnd.h"

class CDialog;

// What DoDataExchange works with: the dialog, and the direction (FALSE: members to controls).
class CDataExchange {
  public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    BOOL m_bSaveAndValidate;
    CDialog* m_pDlgWnd;
};

// Binds the member control to the dialog's control with the id, for as long as the window lives.
void DDX_Control(CDataExchange* pDX, int controlId, CWnd& control);

class CDialog : public CWnd {
  public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Creates the dialog from its template and runs it until EndDialog; returns the value given to
    // EndDialog, or -1 when the dialog could not be created.
    virtual INT_PTR DoModal();
    void EndDialog(int result);

    // Runs the data exchange; FALSE fills the controls from the members.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // Keeps control attached to the dialog's window until the window is gone.
    void BindControl(CWnd& control, int controlId);

  protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();

    // The framework's standard error box: owned by the dialog, captioned with the application's
    // name, a stop icon and an OK button.
    void ReportError(const std::wstring& text);

    DECLARE_MESSAGE_MAP()

  private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam,
                                       LPARAM lParam) noexcept;
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_templateId;
    CWnd* m_pParentWnd;
    std::vector<CWnd*> m_boundControls;
};
