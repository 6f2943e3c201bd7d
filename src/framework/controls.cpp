/*
 * Wraps the combo box messages of Win32. Results are passed on as int, so a failure reaches the
 * caller as the negative CB_ERR.
 */
#include "framework/controls.h"

int CComboBox::AddString(const wchar_t* text) {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

int CComboBox::GetCurSel() const {
    return static_cast<int>(SendMessage(CB_GETCURSEL));
}

int CComboBox::SelectString(int startAfter, const wchar_t* prefix) {
    return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(startAfter),
                                        reinterpret_cast<LPARAM>(prefix)));
}

int CComboBox::GetLBTextLen(int index) const {
    return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
}

void CComboBox::GetLBText(int index, CString& text) const {
    // CB_GETLBTEXT is given no buffer size, so the buffer has to be sized from the item's length
    // before the message is sent.
    wchar_t* buffer = text.GetBufferSetLength(GetLBTextLen(index));
    SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
    text.ReleaseBuffer();
}
