#pragma once
// The standard controls that the dialog binds to members.

#include "framework/text.h"
#include "framework/wnd.h"

class CStatic : public CWnd {};

class CComboBox : public CWnd {
  public:
    int AddString(const wchar_t* text);
    int GetCurSel() const;
    // Selects the first item, after startAfter and wrapping round, whose text begins with prefix.
    int SelectString(int startAfter, const wchar_t* prefix);
    int GetLBTextLen(int index) const;
    // The text of the item at index. An index with no item (CB_ERR among them) has no length, and
    // the string refuses it with CInvalidArgException.
    void GetLBText(int index, CString& text) const;
};
