// Identifiers of the dialog, its controls and its icon. The numbers are fixed:
// the code and a native resource file ask for controls by them.
#ifndef KARVE_APP_RESOURCE_H_
#define KARVE_APP_RESOURCE_H_

namespace karve::app {

inline constexpr int IDC_STATIC = -1;  // labels and group boxes: never asked for

inline constexpr int IDD_KARVE_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDC_SOURCE_PATH = 1000;
inline constexpr int IDC_SELECT_SOURCE = 1001;
inline constexpr int IDC_KARVE = 1002;
inline constexpr int IDC_BLOCK_SIZE = 1003;
inline constexpr int IDC_SELECT_INDEX = 1004;
inline constexpr int IDC_TOTAL_SIZE = 1005;
inline constexpr int IDC_BLOCK_COUNT = 1006;
inline constexpr int IDC_INDEX_PATH = 1007;
inline constexpr int IDC_REVERT = 1008;
inline constexpr int ID_HELP = 0xE146;

// Results a modal dialog ends with.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

}  // namespace karve::app

#endif  // KARVE_APP_RESOURCE_H_
