#pragma once
// CFileDialog: the system's new-style (Vista) file dialog for opening or saving a file.

#include <windows.h>
#include <commdlg.h>

#include "framework/text.h"

class CWnd;

class CFileDialog {
  public:
    // Of the OFN_ flags, OFN_OVERWRITEPROMPT, OFN_FILEMUSTEXIST, OFN_PATHMUSTEXIST and
    // OFN_NOCHANGEDIR have a counterpart in the new-style dialog; the others do not matter to it.
    // filter: pairs of description and pattern, each ending in '|', e.g. L"Images|*.bin|".
    // parent null: the application's main window owns the dialog.
    explicit CFileDialog(BOOL openFileDialog, const wchar_t* defaultExtension = nullptr,
                         const wchar_t* fileName = nullptr,
                         DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         const wchar_t* filter = nullptr, CWnd* parent = nullptr);

    // IDOK when the operator chose a file; IDCANCEL when not, or when the dialog failed.
    INT_PTR DoModal();

    // The chosen file's full path.
    CString GetPathName() const { return m_pathName; }
    // Its last component, extension included.
    CString GetFileName() const;

  private:
    BOOL m_openFileDialog;
    CString m_defaultExtension;
    CString m_fileName;
    DWORD m_flags;
    CString m_filter;
    CWnd* m_pParentWnd;
    CString m_pathName;
};
