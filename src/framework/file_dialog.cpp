/*
 * Turns the settings stored by the constructor into a system open or save dialog, shows it modally
 * and keeps the chosen path. DoModal does the work: it starts COM, creates the dialog, applies
 * options, extension, name and filter, then reads the result into m_pathName. GetFileName later
 * derives its answer from that path, so it is empty until a DoModal has returned IDOK. A run that
 * ends in IDCANCEL leaves an earlier path in place.
 */
#include "framework/file_dialog.h"

#include <shobjidl.h>

#include <string>
#include <vector>

#include "framework/winapp.h"
#include "framework/wnd.h"

namespace {

// Releases a COM interface when the scope ends.
template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() {
        if (m_ptr != nullptr) {
            m_ptr->Release();
        }
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* operator->() const { return m_ptr; }
    T* get() const { return m_ptr; }
    T** out() { return &m_ptr; }

  private:
    T* m_ptr = nullptr;
};

// The new-style dialog needs COM on this thread; the application itself does not start it.
class ComScope {
  public:
    // Only a successful start is balanced by CoUninitialize. S_FALSE, for a thread that already
    // had COM, counts as success and needs its own balancing call too.
    ComScope()
        : m_initialized(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (m_initialized) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool m_initialized;
};

// Flags without a case here are dropped: OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT yields
// FOS_OVERWRITEPROMPT alone.
FILEOPENDIALOGOPTIONS OptionsFromFlags(DWORD flags) {
    FILEOPENDIALOGOPTIONS options = 0;
    if (flags & OFN_OVERWRITEPROMPT) {
        options |= FOS_OVERWRITEPROMPT;
    }
    if (flags & OFN_FILEMUSTEXIST) {
        options |= FOS_FILEMUSTEXIST;
    }
    if (flags & OFN_PATHMUSTEXIST) {
        options |= FOS_PATHMUSTEXIST;
    }
    if (flags & OFN_NOCHANGEDIR) {
        options |= FOS_NOCHANGEDIR;
    }
    return options;
}

// "Description|pattern|Description|pattern|" as the pieces of the new dialog's file types.
std::vector<std::wstring> SplitFilter(const std::wstring& filter) {
    std::vector<std::wstring> pieces;
    size_t start = 0;
    // A piece counts only once its closing bar is found. L"Images|*.bin|" gives "Images" and
    // "*.bin"; without the last bar only "Images" is found, and the parity check below removes it.
    for (size_t bar = filter.find(L'|'); bar != std::wstring::npos;
         bar = filter.find(L'|', start)) {
        pieces.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    if (pieces.size() % 2 != 0) {
        pieces.pop_back();  // a description without a pattern
    }
    return pieces;
}

}  // namespace

CFileDialog::CFileDialog(BOOL openFileDialog, const wchar_t* defaultExtension,
                         const wchar_t* fileName, DWORD flags, const wchar_t* filter, CWnd* parent)
    : m_openFileDialog(openFileDialog),
      m_defaultExtension(defaultExtension),
      m_fileName(fileName),
      m_flags(flags),
      m_filter(filter),
      m_pParentWnd(parent) {}

INT_PTR CFileDialog::DoModal() {
    // Declared before the COM pointers so that it is destroyed after them: the interfaces must be
    // released before CoUninitialize.
    ComScope com;
    ComPtr<IFileDialog> dialog;
    const CLSID& kind = m_openFileDialog ? CLSID_FileOpenDialog : CLSID_FileSaveDialog;
    if (FAILED(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                reinterpret_cast<void**>(dialog.out())))) {
        return IDCANCEL;
    }

    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Added to the dialog's own defaults, so leaving a flag out does not switch a default off.
    dialog->SetOptions(options | OptionsFromFlags(m_flags));
    if (!m_defaultExtension.IsEmpty()) {
        dialog->SetDefaultExtension(m_defaultExtension);
    }
    if (!m_fileName.IsEmpty()) {
        dialog->SetFileName(m_fileName);
    }
    const std::vector<std::wstring> pieces = SplitFilter(m_filter.GetString());
    if (!pieces.empty()) {
        std::vector<COMDLG_FILTERSPEC> types;
        for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
            // The specs hold bare pointers into pieces, which must stay alive and unchanged until
            // SetFileTypes returns.
            types.push_back({pieces[i].c_str(), pieces[i + 1].c_str()});
        }
        dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
    }

    if (FAILED(dialog->Show(OwnerWindow(m_pParentWnd)))) {
        return IDCANCEL;  // cancelled, or the dialog could not be shown
    }

    ComPtr<IShellItem> item;
    wchar_t* path = nullptr;
    // The order matters: item is dereferenced only after GetResult has filled it. An item without
    // a file system path also ends as IDCANCEL.
    if (FAILED(dialog->GetResult(item.out())) ||
        FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        return IDCANCEL;
    }
    m_pathName = path;
    // The shell allocated the string and the caller must free it; m_pathName holds its own copy by
    // now.
    CoTaskMemFree(path);
    return IDOK;
}

CString CFileDialog::GetFileName() const {
    const std::wstring& path = m_pathName.GetString();
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? CString(path) : CString(path.substr(separator + 1));
}
