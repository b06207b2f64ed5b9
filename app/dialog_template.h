// The main dialog's layout in dialog units, and their conversion to pixels.
//
// Dialog units scale with the dialog's font: one horizontal unit is a quarter
// of the font's average character width, one vertical unit an eighth of its
// height. The window layer measures its font once and converts every rectangle.
#ifndef KARVE_APP_DIALOG_TEMPLATE_H_
#define KARVE_APP_DIALOG_TEMPLATE_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace karve::app {

enum class ControlKind { kGroupBox, kLabel, kEdit, kPushButton };

// Styles beyond "child, visible, enabled", which every control has.
namespace style {
inline constexpr std::uint32_t kTabStop = 1u << 0;
inline constexpr std::uint32_t kGroup = 1u << 1;  // starts a group of controls
inline constexpr std::uint32_t kBorder = 1u << 2;
inline constexpr std::uint32_t kReadOnly = 1u << 3;
inline constexpr std::uint32_t kAutoHScroll = 1u << 4;
inline constexpr std::uint32_t kCenter = 1u << 5;  // centred text in an edit
inline constexpr std::uint32_t kNumber = 1u << 6;  // typing accepts digits only
inline constexpr std::uint32_t kLeft = 1u << 7;    // left-aligned label
}  // namespace style

struct Rect {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct ControlTemplate {
  ControlKind kind;
  int id;
  std::u16string_view text;
  Rect rect;  // dialog units
  std::uint32_t styles;
};

struct DialogTemplate {
  int id;
  std::u16string_view caption;
  Rect rect;  // dialog units; the size is that of the client area
  std::u16string_view font_face;
  int font_points;
  std::span<const ControlTemplate> controls;  // creation order = tab order
};

const DialogTemplate& KarveDialogTemplate();

// The width a label's text has before it runs under a control to its right
// on the same row, in dialog units. A font whose texts exceed their rooms
// would hide part of them.
struct TextRoom {
  std::u16string_view text;
  int width = 0;
};
std::vector<TextRoom> LabelTextRooms(const DialogTemplate& dialog);

// Pixels per 4 horizontal and per 8 vertical dialog units.
struct BaseUnits {
  int cx = 0;
  int cy = 0;
  friend bool operator==(const BaseUnits&, const BaseUnits&) = default;
};

// `alphabet_width` is the width in pixels of "A".."Z" followed by "a".."z";
// `height` the font's character height (ascent plus descent).
BaseUnits BaseUnitsFromFont(int alphabet_width, int height);

// a * b / c rounded to nearest, halves away from zero; c must not be 0.
int MulDiv(int a, int b, int c);

Rect DialogUnitsToPixels(const Rect& du, const BaseUnits& base);

inline constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace karve::app

#endif  // KARVE_APP_DIALOG_TEMPLATE_H_
