#include "app/zorvane_app.h"

#include <commctrl.h>

#include "app/zorvane_dlg.h"

BEGIN_MESSAGE_MAP(CZorvaneApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CZorvaneApp theApp;

CZorvaneApp::CZorvaneApp() : CWinApp(nullptr) {}

CZorvaneApp::~CZorvaneApp() = default;

BOOL CZorvaneApp::InitInstance() {
    // Version 6 of the common controls (the manifest asks for it) needs its classes registered.
    INITCOMMONCONTROLSEX initControls;
    initControls.dwSize = sizeof(initControls);
    initControls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initControls);

    CWinApp::InitInstance();
    SetRegistryKey(L"Kelmor Zorvane");

    CZorvaneDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();

    // The dialog was the whole program: no message loop of our own follows.
    return FALSE;
}
