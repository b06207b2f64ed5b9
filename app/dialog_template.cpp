/*
 * Holds the main dialog's fixed layout in dialog units and the arithmetic that fits it to a font.
 * BaseUnitsFromFont turns a measured alphabet width and font height into base units, and
 * DialogUnitsToPixels scales a rectangle by them, rounding through MulDiv. LabelTextRooms stays in
 * dialog units and reports how much of each label's width its neighbours leave free.
 */
#include "app/dialog_template.h"

#include <array>
#include <cstdint>

#include "app/resource.h"

namespace karve::app {

namespace {

using namespace style;
using K = ControlKind;

// A field the dialog fills and the user only reads, selects and copies: the
// paths, the total size, the block count.
constexpr std::uint32_t kReadOnlyField = kReadOnly | kAutoHScroll | kBorder | kTabStop;
constexpr std::uint32_t kLabelStyle = kLeft | kGroup;

// Keep the array size equal to the number of rows: too small does not compile, too large adds
// empty group boxes with id 0 at the end.
constexpr std::array<ControlTemplate, 16> kControls{{
    {K::kGroupBox, IDC_STATIC, u"Karve The Destination File", {7, 7, 267, 51}, 0},
    {K::kLabel, IDC_STATIC, u"Destination File:", {14, 21, 51, 10}, kLabelStyle},
    {K::kEdit, IDC_SOURCE_PATH, u"", {67, 19, 140, 12}, kReadOnlyField},
    {K::kPushButton, IDC_SELECT_SOURCE, u"Select", {213, 19, 25, 12}, kTabStop},
    {K::kPushButton, IDC_KARVE, u"Karve", {241, 19, 25, 12}, kTabStop},
    {K::kLabel, IDC_STATIC, u"Block Size:", {125, 40, 35, 10}, kLabelStyle},
    {K::kEdit, IDC_BLOCK_SIZE, u"", {163, 39, 41, 12}, kNumber | kAutoHScroll | kBorder | kTabStop},
    {K::kLabel, IDC_STATIC, u"Total File Size:", {14, 39, 49, 10}, kLabelStyle},
    {K::kEdit, IDC_TOTAL_SIZE, u"", {64, 39, 57, 12}, kReadOnlyField | kCenter},
    {K::kLabel, IDC_STATIC, u"Blocks:", {213, 41, 24, 9}, kLabelStyle},
    {K::kEdit, IDC_BLOCK_COUNT, u"", {237, 40, 29, 12}, kReadOnlyField},
    {K::kGroupBox, IDC_STATIC, u"Revert To Original File", {7, 62, 267, 31}, 0},
    {K::kLabel, IDC_STATIC, u"Index File Name:", {15, 77, 62, 9}, kLabelStyle},
    {K::kEdit, IDC_INDEX_PATH, u"", {71, 76, 135, 12}, kReadOnlyField},
    {K::kPushButton, IDC_SELECT_INDEX, u"Select", {213, 74, 25, 12}, kTabStop},
    {K::kPushButton, IDC_REVERT, u"Revert", {241, 74, 25, 12}, kTabStop},
}};

constexpr DialogTemplate kDialog{
    IDD_KARVE_DIALOG, u"Dive Zevari", {0, 0, 281, 100}, u"MS Shell Dlg", 9, kControls};

}  // namespace

const DialogTemplate& KarveDialogTemplate() { return kDialog; }

std::vector<TextRoom> LabelTextRooms(const DialogTemplate& dialog) {
  std::vector<TextRoom> rooms;
  for (const ControlTemplate& label : dialog.controls) {
    if (label.kind != ControlKind::kLabel) continue;
    const Rect& r = label.rect;
    int right = r.x + r.cx;
    for (const ControlTemplate& other : dialog.controls) {
      const Rect& o = other.rect;
      const bool same_row = o.y < r.y + r.cy && r.y < o.y + o.cy;
      // The strict o.x > r.x also keeps a label from blocking itself, and group boxes are passed
      // over because they surround the controls. "Index File Name:" spans 15 to 77, but its edit
      // begins at 71, so its room is 56.
      const bool in_the_way = other.kind != ControlKind::kGroupBox && o.x > r.x && o.x < right;
      if (same_row && in_the_way) right = o.x;
    }
    rooms.push_back({label.text, right - r.x});
  }
  return rooms;
}

// A width of 338 averages 6.5 pixels: 338 / 26 is 13, and (13 + 1) / 2 gives 7.
BaseUnits BaseUnitsFromFont(int alphabet_width, int height) {
  // Average over 26 pairs, rounded to nearest: width / 52 with halves up.
  return {(alphabet_width / 26 + 1) / 2, height};
}

int MulDiv(int a, int b, int c) {
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  const std::int64_t half = (c < 0 ? -c : c) / 2;
  const bool negative = (product < 0) != (c < 0);
  // Rounding works on the magnitude and the sign returns last, so both signs round alike: -7 * 6 /
  // 4 becomes (42 + 2) / 4 = 11, then -11.
  const std::int64_t magnitude = (product < 0 ? -product : product) + half;
  const std::int64_t q = magnitude / (c < 0 ? -c : c);
  return static_cast<int>(negative ? -q : q);
}

// Position and size are rounded separately, so a right edge can shift by a pixel: with base.cx 6,
// x = 1 and cx = 1 each become 2, ending at 4, while 2 units convert to 3.
Rect DialogUnitsToPixels(const Rect& du, const BaseUnits& base) {
  return {MulDiv(du.x, base.cx, 4), MulDiv(du.y, base.cy, 8), MulDiv(du.cx, base.cx, 4),
          MulDiv(du.cy, base.cy, 8)};
}

}  // namespace karve::app
