#pragma once

#include <cstdint>
#include <optional>

// Virtual key codes of the shortcut value. They name physical keys by their place on the keyboard,
// independent of the layout (the key right of Tab is `Q` even where it types "A"), and are the
// same on every window system; each backend maps them to its own key numbers.
namespace vemo::keycode {

inline constexpr std::uint64_t A = 0, S = 1, D = 2, F = 3, H = 4, G = 5, Z = 6, X = 7, C = 8, V = 9;
inline constexpr std::uint64_t ISOSection = 10; // the ISO key left of Z (between Shift and Z)
inline constexpr std::uint64_t B = 11, Q = 12, W = 13, E = 14, R = 15, Y = 16, T = 17;
inline constexpr std::uint64_t Digit1 = 18, Digit2 = 19, Digit3 = 20, Digit4 = 21, Digit6 = 22, Digit5 = 23;
inline constexpr std::uint64_t Equal = 24, Digit9 = 25, Digit7 = 26, Minus = 27, Digit8 = 28, Digit0 = 29;
inline constexpr std::uint64_t RightBracket = 30, O = 31, U = 32, LeftBracket = 33, I = 34, P = 35;
inline constexpr std::uint64_t Return = 36, L = 37, J = 38, Quote = 39, K = 40, Semicolon = 41, Backslash = 42;
inline constexpr std::uint64_t Comma = 43, Slash = 44, N = 45, M = 46, Period = 47;
inline constexpr std::uint64_t Tab = 48, Space = 49, Grave = 50, Delete = 51, Escape = 53;
inline constexpr std::uint64_t RightCommand = 54, Command = 55, Shift = 56, CapsLock = 57, Option = 58, Control = 59;
inline constexpr std::uint64_t RightShift = 60, RightOption = 61, RightControl = 62;
inline constexpr std::uint64_t F17 = 64, KeypadDecimal = 65, KeypadMultiply = 67, KeypadPlus = 69, KeypadClear = 71;
inline constexpr std::uint64_t VolumeUp = 72, VolumeDown = 73, Mute = 74;
inline constexpr std::uint64_t KeypadDivide = 75, KeypadEnter = 76, KeypadMinus = 78, F18 = 79, F19 = 80;
inline constexpr std::uint64_t KeypadEquals = 81, Keypad0 = 82, Keypad1 = 83, Keypad2 = 84, Keypad3 = 85;
inline constexpr std::uint64_t Keypad4 = 86, Keypad5 = 87, Keypad6 = 88, Keypad7 = 89, F20 = 90, Keypad8 = 91;
inline constexpr std::uint64_t Keypad9 = 92, JISYen = 93, JISUnderscore = 94, JISKeypadComma = 95;
inline constexpr std::uint64_t F5 = 96, F6 = 97, F7 = 98, F3 = 99, F8 = 100, F9 = 101, F11 = 103, F13 = 105;
inline constexpr std::uint64_t F16 = 106, F14 = 107, F10 = 109, ContextMenu = 110, F12 = 111, F15 = 113;
inline constexpr std::uint64_t Help = 114, Home = 115, PageUp = 116, ForwardDelete = 117, F4 = 118, End = 119;
inline constexpr std::uint64_t F2 = 120, PageDown = 121, F1 = 122, LeftArrow = 123, RightArrow = 124;
inline constexpr std::uint64_t DownArrow = 125, UpArrow = 126;

} // namespace vemo::keycode

namespace vemo {

// The X11 key code (an evdev code plus 8, as every current X server and xkbcommon number them) of
// the physical key with this virtual key code; nothing for a code without such a key. Keys that
// the virtual codes do not name (Print Screen, Scroll Lock, Pause) have no virtual code, so the
// mapping is one to one and x11KeyCode(keyCodeForX11KeyCode(k)) == k wherever both are defined.
std::optional<std::uint32_t> x11KeyCode(std::uint64_t keyCode);
std::optional<std::uint64_t> keyCodeForX11KeyCode(std::uint32_t x11KeyCode);

} // namespace vemo
