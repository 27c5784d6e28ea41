#include "vemo/shortcut/KeyCodes.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace vemo {

namespace {

// Virtual key code -> Linux input event code (linux/input-event-codes.h) of the key in the same
// place. X servers and xkbcommon number keys as the event code plus 8.
//
// Where the two keyboards differ, the key in the same place wins: Help sits where PC keyboards
// have Insert, keypad Clear where they have Num Lock. The Apple ISO key next to 1 (Section) and
// the key left of Z trade places between Apple and PC conventions; here Grave is the key left of
// 1 and ISOSection the one left of Z, as the Linux codes name them.
constexpr std::pair<std::uint16_t, std::uint16_t> kEvdevCodes[] = {
    {keycode::A, 30},
    {keycode::S, 31},
    {keycode::D, 32},
    {keycode::F, 33},
    {keycode::H, 35},
    {keycode::G, 34},
    {keycode::Z, 44},
    {keycode::X, 45},
    {keycode::C, 46},
    {keycode::V, 47},
    {keycode::ISOSection, 86}, // KEY_102ND
    {keycode::B, 48},
    {keycode::Q, 16},
    {keycode::W, 17},
    {keycode::E, 18},
    {keycode::R, 19},
    {keycode::Y, 21},
    {keycode::T, 20},
    {keycode::Digit1, 2},
    {keycode::Digit2, 3},
    {keycode::Digit3, 4},
    {keycode::Digit4, 5},
    {keycode::Digit6, 7},
    {keycode::Digit5, 6},
    {keycode::Equal, 13},
    {keycode::Digit9, 10},
    {keycode::Digit7, 8},
    {keycode::Minus, 12},
    {keycode::Digit8, 9},
    {keycode::Digit0, 11},
    {keycode::RightBracket, 27},
    {keycode::O, 24},
    {keycode::U, 22},
    {keycode::LeftBracket, 26},
    {keycode::I, 23},
    {keycode::P, 25},
    {keycode::Return, 28}, // KEY_ENTER
    {keycode::L, 38},
    {keycode::J, 36},
    {keycode::Quote, 40},
    {keycode::K, 37},
    {keycode::Semicolon, 39},
    {keycode::Backslash, 43},
    {keycode::Comma, 51},
    {keycode::Slash, 53},
    {keycode::N, 49},
    {keycode::M, 50},
    {keycode::Period, 52},
    {keycode::Tab, 15},
    {keycode::Space, 57},
    {keycode::Grave, 41},
    {keycode::Delete, 14}, // KEY_BACKSPACE
    {keycode::Escape, 1},
    {keycode::RightCommand, 126}, // KEY_RIGHTMETA
    {keycode::Command, 125}, // KEY_LEFTMETA
    {keycode::Shift, 42},
    {keycode::CapsLock, 58},
    {keycode::Option, 56}, // KEY_LEFTALT
    {keycode::Control, 29},
    {keycode::RightShift, 54},
    {keycode::RightOption, 100}, // KEY_RIGHTALT
    {keycode::RightControl, 97},
    {keycode::F17, 187},
    {keycode::KeypadDecimal, 83},
    {keycode::KeypadMultiply, 55},
    {keycode::KeypadPlus, 78},
    {keycode::KeypadClear, 69}, // KEY_NUMLOCK
    {keycode::VolumeUp, 115},
    {keycode::VolumeDown, 114},
    {keycode::Mute, 113},
    {keycode::KeypadDivide, 98},
    {keycode::KeypadEnter, 96},
    {keycode::KeypadMinus, 74},
    {keycode::F18, 188},
    {keycode::F19, 189},
    {keycode::KeypadEquals, 117},
    {keycode::Keypad0, 82},
    {keycode::Keypad1, 79},
    {keycode::Keypad2, 80},
    {keycode::Keypad3, 81},
    {keycode::Keypad4, 75},
    {keycode::Keypad5, 76},
    {keycode::Keypad6, 77},
    {keycode::Keypad7, 71},
    {keycode::F20, 190},
    {keycode::Keypad8, 72},
    {keycode::Keypad9, 73},
    {keycode::JISYen, 124},
    {keycode::JISUnderscore, 89}, // KEY_RO
    {keycode::JISKeypadComma, 95}, // KEY_KPJPCOMMA
    {keycode::F5, 63},
    {keycode::F6, 64},
    {keycode::F7, 65},
    {keycode::F3, 61},
    {keycode::F8, 66},
    {keycode::F9, 67},
    {keycode::F11, 87},
    {keycode::F13, 183},
    {keycode::F16, 186},
    {keycode::F14, 184},
    {keycode::F10, 68},
    {keycode::ContextMenu, 127}, // KEY_COMPOSE, the Menu key
    {keycode::F12, 88},
    {keycode::F15, 185},
    {keycode::Help, 110}, // KEY_INSERT
    {keycode::Home, 102},
    {keycode::PageUp, 104},
    {keycode::ForwardDelete, 111}, // KEY_DELETE
    {keycode::F4, 62},
    {keycode::End, 107},
    {keycode::F2, 60},
    {keycode::PageDown, 109},
    {keycode::F1, 59},
    {keycode::LeftArrow, 105},
    {keycode::RightArrow, 106},
    {keycode::DownArrow, 108},
    {keycode::UpArrow, 103},
};

constexpr std::uint32_t kX11Offset = 8;

// Both directions as flat arrays indexed by code, built at compile time. The virtual codes stop
// below 128 and X key codes below 256.
struct Tables {
    static constexpr std::uint16_t kNone = 0xffff;
    std::array<std::uint16_t, 128> x11 {};
    std::array<std::uint16_t, 256> virtualCode {};

    constexpr Tables()
    {
        x11.fill(kNone);
        virtualCode.fill(kNone);
        for (auto [code, evdev] : kEvdevCodes) {
            x11[code] = static_cast<std::uint16_t>(evdev + kX11Offset);
            virtualCode[evdev + kX11Offset] = code;
        }
    }
};

constexpr Tables kTables;

constexpr bool isOneToOne()
{
    for (std::size_t code = 0; code < kTables.x11.size(); ++code) {
        auto x = kTables.x11[code];
        if (x != Tables::kNone && kTables.virtualCode[x] != code)
            return false;
    }
    std::size_t mapped = 0;
    for (auto x : kTables.x11)
        mapped += x != Tables::kNone;
    return mapped == std::size(kEvdevCodes);
}
static_assert(isOneToOne(), "each virtual key code must name a different X key, and each only once");

} // namespace

std::optional<std::uint32_t> x11KeyCode(std::uint64_t keyCode)
{
    if (keyCode >= kTables.x11.size() || kTables.x11[keyCode] == Tables::kNone)
        return std::nullopt;
    return kTables.x11[keyCode];
}

std::optional<std::uint64_t> keyCodeForX11KeyCode(std::uint32_t x11KeyCode)
{
    if (x11KeyCode >= kTables.virtualCode.size() || kTables.virtualCode[x11KeyCode] == Tables::kNone)
        return std::nullopt;
    return kTables.virtualCode[x11KeyCode];
}

} // namespace vemo
