// Resource identifiers shared by Zorvane.rc and the program.
#pragma once

#define IDD_MAIN 102
#define IDI_APP 128
#define IDC_SELECT_FILE 1000
#define IDC_WRITE 1001
#define IDC_STATUS 1002
#define IDC_PORT 1006
