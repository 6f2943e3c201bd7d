#pragma once
// The main dialog: the port list, Select File, Write and the status line. It is also the write's
// front end: the shared write operation reads the file path, opens the port and shows its status
// texts through it.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/controls.h"
#include "framework/dialog.h"
#include "framework/text.h"
#include "writer/writer.h"

class CZorvaneDlg : public CDialog, private zorvane::WriteFrontEnd {
  public:
    explicit CZorvaneDlg(CWnd* parent = nullptr);
    ~CZorvaneDlg() override;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnSelectFile();
    void OnWrite();

    DECLARE_MESSAGE_MAP()

  private:
    // The write operation's view of the dialog.
    std::string ImagePath() override;
    std::unique_ptr<zorvane::SerialPort> OpenPort(uint32_t readTimeoutMs) override;
    void SetStatus(zorvane::WriteStatus status) override;

    HICON m_icon;
    CString m_filePath;
    CStatic m_status;
    // The port of the write in progress, null outside a write. The write operation owns and
    // closes it; the dialog only knows which one it is.
    zorvane::SerialPort* m_port = nullptr;
    CComboBox m_portList;
};
