#include "app/zorvane_dlg.h"

#include "app/icon_layout.h"
#include "framework/file_dialog.h"
#include "framework/winapp.h"
#include "link/port.h"
#include "resource.h"

namespace {

constexpr int PORT_COUNT = 20;

}  // namespace

BEGIN_MESSAGE_MAP(CZorvaneDlg, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_SELECT_FILE, &CZorvaneDlg::OnSelectFile)
ON_BN_CLICKED(IDC_WRITE, &CZorvaneDlg::OnWrite)
END_MESSAGE_MAP()

CZorvaneDlg::CZorvaneDlg(CWnd* parent) : CDialog(IDD_MAIN, parent) {
    m_icon = GetApp()->LoadIcon(IDI_APP);
}

// The icon is a shared resource and no write is running, so there is nothing to release here.
CZorvaneDlg::~CZorvaneDlg() = default;

void CZorvaneDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_STATUS, m_status);
    DDX_Control(pDX, IDC_PORT, m_portList);
}

BOOL CZorvaneDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));

    for (int n = 1; n <= PORT_COUNT; ++n) {
        CString name;
        name.Format(L"COM%d", n);
        m_portList.AddString(name);
    }
    // The search starts after item 0 and takes the first prefix match, so COM2 and never COM20.
    m_portList.SelectString(0, L"COM2");

    return TRUE;  // the dialog manager puts the focus on the first tab stop, Select File
}

void CZorvaneDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    const int x = CentredIconOffset(rect.right - rect.left, cxIcon);
    const int y = CentredIconOffset(rect.bottom - rect.top, cyIcon);
    dc.DrawIcon(x, y, m_icon);
}

HCURSOR CZorvaneDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_icon);
}

void CZorvaneDlg::OnSelectFile() {
    CFileDialog dialog(TRUE);
    if (dialog.DoModal() != IDOK) {
        return;
    }
    m_filePath = dialog.GetPathName();
    m_status.SetWindowText(dialog.GetFileName());
}

// Runs the whole write here, on the user-interface thread: the dialog does not answer until it
// ends. A file error or a missing list selection leaves as an exception for the dispatch guard.
void CZorvaneDlg::OnWrite() {
    zorvane::WriteImage(*this);
    m_port = nullptr;  // the write operation has closed and released it
}

std::string CZorvaneDlg::ImagePath() {
    return WideToUtf8(m_filePath);
}

std::unique_ptr<zorvane::SerialPort> CZorvaneDlg::OpenPort(uint32_t readTimeoutMs) {
    // Always the selected list item's text, never what was typed into the edit field; with no
    // selection, GetLBText raises the invalid-argument error before anything is opened.
    CString name;
    m_portList.GetLBText(m_portList.GetCurSel(), name);
    std::unique_ptr<zorvane::SerialPort> port = zorvane::OpenPort(WideToUtf8(name), readTimeoutMs);
    m_port = port.get();
    return port;
}

void CZorvaneDlg::SetStatus(zorvane::WriteStatus status) {
    m_status.SetWindowText(Utf8ToWide(zorvane::StatusText(status)));
}
