/*
 * Builds xkbcommon keymaps, either compiled from rule names or fetched from the X server's core
 * keyboard, and answers what a key types and what the keymap calls it. Each factory makes a fresh
 * context that logs to the process log, compiles a keymap and hands it to the constructor, which
 * creates an xkb_state locked to one group with no modifiers. keyText and keyName only read that
 * state and keymap, so a layout does not follow later changes on the server; a new one must be
 * built for that.
 */
#include "KeyboardLayout_p.h"
#include "X11Connection_p.h"
#include "vemo/core/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace vemo::x11 {

namespace {

// An unset variable reads as empty, which fromNames later turns into xkbcommon's built-in default.
std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// xkbcommon's diagnostics (an unknown layout, a broken keymap) go to the process log rather than
// straight to standard error.
void logToProcessLog(xkb_context*, xkb_log_level, const char* format, va_list arguments)
{
    char buffer[512];
    // vsnprintf returns the length the whole message would need, not what fit: a 600-byte message
    // gives 600, so the view below is capped at 511 bytes, the buffer less its terminator.
    int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    if (length <= 0)
        return;
    std::string_view message(buffer, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1));
    while (!message.empty() && message.back() == '\n')
        message.remove_suffix(1);
    vemo::log(std::string("xkbcommon: ").append(message));
}

// Names come from our callers only, never from the environment behind their back, so that a
// layout asked for by name is that layout.
xkb_context* newContext()
{
    // Without this flag xkbcommon would read the XKB_DEFAULT_* variables itself for every name
    // left empty; KeymapNames::fromEnvironment is the explicit way to get them.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (context)
        xkb_context_set_log_fn(context, logToProcessLog);
    return context;
}

// With dead-key processing off, a dead key stands for its accent: what it types when followed by
// Space. xkbcommon gives dead keys no text of their own.
const char* deadKeyText(xkb_keysym_t symbol)
{
    // Only the dead keys listed here get text; any other keysym, including NoSymbol, gives nullptr
    // and so an empty keyText.
    switch (symbol) {
    case XKB_KEY_dead_grave:
        return "`";
    case XKB_KEY_dead_acute:
        return "\u00b4";
    case XKB_KEY_dead_circumflex:
        return "^";
    case XKB_KEY_dead_tilde:
        return "~";
    case XKB_KEY_dead_macron:
        return "\u00af";
    case XKB_KEY_dead_breve:
        return "\u02d8";
    case XKB_KEY_dead_abovedot:
        return "\u02d9";
    case XKB_KEY_dead_diaeresis:
        return "\u00a8";
    case XKB_KEY_dead_abovering:
        return "\u02da";
    case XKB_KEY_dead_doubleacute:
        return "\u02dd";
    case XKB_KEY_dead_caron:
        return "\u02c7";
    case XKB_KEY_dead_cedilla:
        return "\u00b8";
    case XKB_KEY_dead_ogonek:
        return "\u02db";
    default:
        return nullptr;
    }
}

const char* nameOrDefault(const std::string& name)
{
    // An empty name becomes a null pointer, which xkb_rule_names reads as the default for that
    // field; with environment names off, that default is xkbcommon's built-in one.
    return name.empty() ? nullptr : name.c_str();
}

} // namespace

void KeyboardLayout::Deleter::operator()(xkb_context* context) const noexcept
{
    xkb_context_unref(context);
}
void KeyboardLayout::Deleter::operator()(xkb_keymap* keymap) const noexcept
{
    xkb_keymap_unref(keymap);
}
void KeyboardLayout::Deleter::operator()(xkb_state* state) const noexcept
{
    xkb_state_unref(state);
}

KeymapNames KeymapNames::fromEnvironment()
{
    return {environmentValue("XKB_DEFAULT_RULES"), environmentValue("XKB_DEFAULT_MODEL"),
        environmentValue("XKB_DEFAULT_LAYOUT"), environmentValue("XKB_DEFAULT_VARIANT"),
        environmentValue("XKB_DEFAULT_OPTIONS")};
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromNames(const KeymapNames& names)
{
    // The context is released when this function returns; the keymap holds its own reference to
    // it, so the keymap stays valid.
    std::unique_ptr<xkb_context, Deleter> context(newContext());
    if (!context)
        return nullptr;
    const xkb_rule_names ruleNames {nameOrDefault(names.rules), nameOrDefault(names.model), nameOrDefault(names.layout),
        nameOrDefault(names.variant), nameOrDefault(names.options)};
    std::unique_ptr<xkb_keymap, Deleter> keymap(
        xkb_keymap_new_from_names(context.get(), &ruleNames, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return nullptr;
    return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(std::move(keymap), 0));
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromServer(const X11Connection& connection)
{
    auto device = connection.xkbCoreKeyboard();
    // A missing XKB core keyboard device and an unusable connection both give nullptr before any
    // context is made.
    if (!device || !connection.isUsable())
        return nullptr;
    std::unique_ptr<xkb_context, Deleter> context(newContext());
    if (!context)
        return nullptr;
    std::unique_ptr<xkb_keymap, Deleter> keymap(
        xkb_x11_keymap_new_from_device(context.get(), connection.get(), *device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return nullptr;
    // The server's state says which group (layout of a multi-layout keymap) is active; its
    // modifiers are left out, as what is wanted is the key's own text.
    std::unique_ptr<xkb_state, Deleter> serverState(
        xkb_x11_state_new_from_device(keymap.get(), connection.get(), *device));
    // If the server state cannot be fetched, the layout falls back to group 0. Example: with an
    // "us,de" keymap and the second layout active, the effective layout is 1, and keys answer as
    // de does.
    std::uint32_t group = serverState ? xkb_state_serialize_layout(serverState.get(), XKB_STATE_LAYOUT_EFFECTIVE) : 0;
    return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(std::move(keymap), group));
}

// keymap_ is declared before state_, so it is already moved in when state_ is initialised from it;
// swapping the declarations would hand xkb_state_new a null keymap. A failed xkb_state_new leaves
// state_ null, and keyText then always returns empty.
KeyboardLayout::KeyboardLayout(std::unique_ptr<xkb_keymap, Deleter> keymap, std::uint32_t group)
    : keymap_(std::move(keymap))
    , state_(xkb_state_new(keymap_.get()))
{
    // The group is set as the locked layout with every modifier mask zero; a fresh state already
    // sits in group 0, so that case needs no update.
    if (state_ && group != 0)
        xkb_state_update_mask(state_.get(), 0, 0, 0, 0, 0, group);
}

KeyboardLayout::~KeyboardLayout() = default;
KeyboardLayout::KeyboardLayout(KeyboardLayout&&) noexcept = default;
KeyboardLayout& KeyboardLayout::operator=(KeyboardLayout&&) noexcept = default;

std::string KeyboardLayout::keyText(std::uint32_t x11KeyCode) const
{
    if (!state_)
        return {};
    // A first call with no buffer returns the byte count the text needs, excluding the terminator;
    // 0 means the key types nothing, which is also what a dead key gives. The buffer below adds
    // one byte for the terminator xkbcommon writes.
    int length = xkb_state_key_get_utf8(state_.get(), x11KeyCode, nullptr, 0);
    if (length <= 0) {
        const char* accent = deadKeyText(xkb_state_key_get_one_sym(state_.get(), x11KeyCode));
        return accent ? accent : "";
    }
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    xkb_state_key_get_utf8(state_.get(), x11KeyCode, buffer.data(), buffer.size());
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string KeyboardLayout::keyName(std::uint32_t x11KeyCode) const
{
    // xkbcommon key codes share the X11 numbering, so the code is passed unchanged; a code outside
    // the keymap gives null and so an empty name.
    const char* name = xkb_keymap_key_get_name(keymap_.get(), x11KeyCode);
    return name ? name : "";
}

} // namespace vemo::x11
