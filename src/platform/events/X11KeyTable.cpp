#include "platform/events/X11KeyTable.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>

#include "platform/events/Event.h"

namespace lq::events {

namespace {

constexpr X11KeyMapping key(std::uint16_t code, std::uint32_t sym) { return {code, sym, 0}; }
constexpr X11KeyMapping modifier(std::uint16_t code, std::uint32_t sym, std::uint64_t flag) {
  return {code, sym, flag};
}

constexpr std::array kTable{
    key(0, XK_a),
    key(1, XK_s),
    key(2, XK_d),
    key(3, XK_f),
    key(4, XK_h),
    key(5, XK_g),
    key(6, XK_z),
    key(7, XK_x),
    key(8, XK_c),
    key(9, XK_v),
    key(11, XK_b),
    key(12, XK_q),
    key(13, XK_w),
    key(14, XK_e),
    key(15, XK_r),
    key(16, XK_y),
    key(17, XK_t),
    key(18, XK_1),
    key(19, XK_2),
    key(20, XK_3),
    key(21, XK_4),
    key(22, XK_6),
    key(23, XK_5),
    key(24, XK_equal),
    key(25, XK_9),
    key(26, XK_7),
    key(27, XK_minus),
    key(28, XK_8),
    key(29, XK_0),
    key(30, XK_bracketright),
    key(31, XK_o),
    key(32, XK_u),
    key(33, XK_bracketleft),
    key(34, XK_i),
    key(35, XK_p),
    key(36, XK_Return),
    key(37, XK_l),
    key(38, XK_j),
    key(39, XK_apostrophe),
    key(40, XK_k),
    key(41, XK_semicolon),
    key(42, XK_backslash),
    key(43, XK_comma),
    key(44, XK_slash),
    key(45, XK_n),
    key(46, XK_m),
    key(47, XK_period),
    key(48, XK_Tab),
    key(49, XK_space),
    key(50, XK_grave),
    key(51, XK_BackSpace),
    key(53, XK_Escape),
    modifier(54, XK_Super_R, EventFlags::command),
    modifier(55, XK_Super_L, EventFlags::command),
    modifier(56, XK_Shift_L, EventFlags::shift),
    modifier(57, XK_Caps_Lock, EventFlags::capsLock),
    modifier(58, XK_Alt_L, EventFlags::option),
    modifier(59, XK_Control_L, EventFlags::control),
    modifier(60, XK_Shift_R, EventFlags::shift),
    modifier(61, XK_Alt_R, EventFlags::option),
    modifier(62, XK_Control_R, EventFlags::control),
    key(64, XK_F17),
    key(65, XK_KP_Decimal),
    key(67, XK_KP_Multiply),
    key(69, XK_KP_Add),
    key(71, XK_Clear),
    key(75, XK_KP_Divide),
    key(76, XK_KP_Enter),
    key(78, XK_KP_Subtract),
    key(79, XK_F18),
    key(80, XK_F19),
    key(81, XK_KP_Equal),
    key(82, XK_KP_0),
    key(83, XK_KP_1),
    key(84, XK_KP_2),
    key(85, XK_KP_3),
    key(86, XK_KP_4),
    key(87, XK_KP_5),
    key(88, XK_KP_6),
    key(89, XK_KP_7),
    key(90, XK_F20),
    key(91, XK_KP_8),
    key(92, XK_KP_9),
    key(96, XK_F5),
    key(97, XK_F6),
    key(98, XK_F7),
    key(99, XK_F3),
    key(100, XK_F8),
    key(101, XK_F9),
    key(103, XK_F11),
    key(105, XK_F13),
    key(106, XK_F16),
    key(107, XK_F14),
    key(109, XK_F10),
    key(111, XK_F12),
    key(113, XK_F15),
    key(114, XK_Help),
    key(115, XK_Home),
    key(116, XK_Prior),
    key(117, XK_Delete),
    key(118, XK_F4),
    key(119, XK_End),
    key(120, XK_F2),
    key(121, XK_Next),
    key(122, XK_F1),
    key(123, XK_Left),
    key(124, XK_Right),
    key(125, XK_Down),
    key(126, XK_Up),
};

constexpr bool isOrdered() {
  for (std::size_t i = 1; i < kTable.size(); ++i)
    if (kTable[i - 1].keyCode >= kTable[i].keyCode) return false;
  return true;
}
static_assert(isOrdered(), "the key table is looked up by binary search");

}  // namespace

std::span<const X11KeyMapping> x11KeyTable() { return kTable; }

std::optional<X11KeyMapping> x11KeyMapping(std::uint16_t keyCode) {
  auto it = std::lower_bound(kTable.begin(), kTable.end(), keyCode,
                             [](const X11KeyMapping& m, std::uint16_t code) { return m.keyCode < code; });
  if (it == kTable.end() || it->keyCode != keyCode) return std::nullopt;
  return *it;
}

}  // namespace lq::events
