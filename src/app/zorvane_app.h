#pragma once
// The application object: starts the main dialog and ends the program when it closes.

#include "framework/winapp.h"

class CZorvaneApp : public CWinApp {
  public:
    CZorvaneApp();
    ~CZorvaneApp() override;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CZorvaneApp theApp;
