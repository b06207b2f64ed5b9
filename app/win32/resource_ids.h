// The numbers of app/resource.h as the resource compiler reads them (it
// understands only the preprocessor). The resources test reads the compiled
// template back and checks it against the logic's ids.
#ifndef KARVE_APP_WIN32_RESOURCE_IDS_H_
#define KARVE_APP_WIN32_RESOURCE_IDS_H_

#define IDD_KARVE_DIALOG 102
#define IDR_MAINFRAME 128
#define IDR_INDEX_FILE 129
#define IDC_SOURCE_PATH 1000
#define IDC_SELECT_SOURCE 1001
#define IDC_KARVE 1002
#define IDC_BLOCK_SIZE 1003
#define IDC_SELECT_INDEX 1004
#define IDC_TOTAL_SIZE 1005
#define IDC_BLOCK_COUNT 1006
#define IDC_INDEX_PATH 1007
#define IDC_REVERT 1008

#endif  // KARVE_APP_WIN32_RESOURCE_IDS_H_
