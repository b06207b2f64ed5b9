// The chooser's filter list in its compact form: pairs of display text and
// pattern separated by '|', ended by "||"; a pattern may list several
// wildcards separated by ';'.
#ifndef KARVE_APP_FILE_FILTER_H_
#define KARVE_APP_FILE_FILTER_H_

#include <vector>

#include "app/dlg_string.h"

namespace karve::app {

struct FileFilter {
  DlgString text;
  std::vector<DlgString> patterns;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// Stops at the first empty display text (the "||" end); a text without a
// pattern is dropped.
std::vector<FileFilter> ParseFileFilter(const DlgString& filter);

}  // namespace karve::app

#endif  // KARVE_APP_FILE_FILTER_H_
