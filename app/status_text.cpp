#include "app/status_text.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "app/data_exchange.h"
#include "platform/file_services.h"

namespace karve::app {

namespace {


// The command line's quoting, so a name reads the same in both front ends
// and can be pasted into a shell: 'name', a quote inside as '\'', a control
// character (which would break the line or vanish) as $'\n' or $'\ooo'.
DlgString Quoted(const DlgString& name) {
  DlgString out = u"'";
  for (char16_t c : name) {
    if (c == u'\'') {
      out += u"'\\''";
    } else if (c < 0x20 || c == 0x7F) {
      out += u"'$'";
      if (c == u'\n') {
        out += u"\\n";
      } else if (c == u'\t') {
        out += u"\\t";
      } else if (c == u'\r') {
        out += u"\\r";
      } else {
        out += u'\\';
        for (int shift : {6, 3, 0}) out.push_back(static_cast<char16_t>(u'0' + ((c >> shift) & 7)));
      }
      out += u"''";
    } else {
      out.push_back(c);
    }
  }
  return out + u'\'';
}

// Tenths as "12.3".
DlgString OneDecimal(std::uint64_t tenths) {
  return FormatUInt64(tenths / 10) + u'.' + static_cast<char16_t>(u'0' + tenths % 10);
}

}  // namespace

DlgString PathText(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& native = path.native();
  return DlgString(native.begin(), native.end());
#else
  return Utf8ToUtf16(path.native());
#endif
}

std::filesystem::path TextPath(const DlgString& text) {
#ifdef _WIN32
  // Windows names are UTF-16 as they stand, lone surrogates and all.
  return std::filesystem::path(std::wstring(text.begin(), text.end()));
#else
  return std::filesystem::path(Utf16ToUtf8(text));
#endif
}

DlgString FailureDetailText(const karve::FailureDetail& detail) {
  DlgString text = Quoted(PathText(detail.path)) + u": ";
  text += Utf8ToUtf16(karve::platform::ErrorText(detail.code));
  if (!detail.what.empty()) text += u" (" + Utf8ToUtf16(detail.what) + u')';
  return text;
}

DlgString ByteSizeText(std::uint64_t bytes) {
  if (bytes < 1024) return FormatUInt64(bytes) + u" B";
  static constexpr const char16_t* kUnits[] = {u"KiB", u"MiB", u"GiB", u"TiB", u"PiB", u"EiB"};
  long double value = static_cast<long double>(bytes);
  std::size_t unit = 0;
  value /= 1024;
  // The next unit once the rounded figure would read 1024.0 or more.
  while (unit + 1 < std::size(kUnits) && std::llroundl(value * 10) >= 10240) {
    value /= 1024;
    ++unit;
  }
  return OneDecimal(static_cast<std::uint64_t>(std::llroundl(value * 10))) + u' ' + kUnits[unit];
}

DlgString DurationText(std::chrono::seconds duration) {
  const std::uint64_t s = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  if (s < 60) return FormatUInt64(s) + u" s";
  if (s < 3600) return FormatUInt64(s / 60) + u" min " + FormatUInt64(s % 60) + u" s";
  return FormatUInt64(s / 3600) + u" h " + FormatUInt64(s % 3600 / 60) + u" min";
}

DlgString ProgressDetailText(std::uint64_t done, std::uint64_t total,
                             std::chrono::nanoseconds elapsed) {
  DlgString text = ByteSizeText(done) + u" of " + ByteSizeText(total);
  // A rate from the first few milliseconds says little; wait for half a second.
  if (done == 0 || elapsed < std::chrono::milliseconds(500)) return text;
  const long double seconds = std::chrono::duration<long double>(elapsed).count();
  const long double rate = static_cast<long double>(done) / seconds;
  const long double left_bytes = done < total ? static_cast<long double>(total - done) : 0;
  // Rounded up, so "0 s left" only at the end; held below a thousand hours.
  const long double left = std::min(std::ceil(left_bytes / rate), 3600.0L * 999);
  text += u", " + ByteSizeText(static_cast<std::uint64_t>(std::llroundl(rate))) + u"/s, ";
  text += DurationText(std::chrono::seconds(static_cast<std::int64_t>(left))) + u" left";
  return text;
}

int PercentDone(std::uint64_t done, std::uint64_t total) {
  if (total == 0 || done >= total) return 100;
  return static_cast<int>(static_cast<long double>(done) * 100 / total);
}

bool ProgressPacer::Due(int percent, Clock::time_point now) {
  if (percent == m_last_percent && now - m_last_update < m_every) return false;
  m_last_percent = percent;
  m_last_update = now;
  return true;
}

}  // namespace karve::app
