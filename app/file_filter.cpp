/*
 * Parses a chooser filter by cutting it at each '|', reading the fields in pairs, and cutting each
 * pattern field at ';'.
 */
#include "app/file_filter.h"

namespace karve::app {

namespace {

// Empty fields are kept, since the parser finds the end by one: "A|*.a||" gives "A", "*.a", "" and
// "".
std::vector<DlgString> Split(const DlgString& text, char16_t separator) {
  std::vector<DlgString> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == DlgString::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::vector<FileFilter> ParseFileFilter(const DlgString& filter) {
  std::vector<FileFilter> result;
  const std::vector<DlgString> fields = Split(filter, u'|');
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (fields[i].empty()) break;
    FileFilter entry{fields[i], {}};
    for (DlgString& pattern : Split(fields[i + 1], u';')) {
      if (!pattern.empty()) entry.patterns.push_back(std::move(pattern));
    }
    if (!entry.patterns.empty()) result.push_back(std::move(entry));
  }
  return result;
}

}  // namespace karve::app
