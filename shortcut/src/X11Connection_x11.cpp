/*
 * Implements the library's X connection and the modifier-bit mapping. modifierMapping reads the
 * server's modifier and keyboard maps to find where Alt, Super and Num Lock sit. Grabs go through
 * grabEach, which sends checked GrabKey requests and sorts the answers, and release, which ungrabs
 * and then syncs. grabKey, ungrabKey and isGrabbedByAnotherClient share grabs_ under grabMutex_.
 * This lets probes skip the connection's own grabs and lets repeated grabs be counted. Every wait
 * for a reply is followed by noteRoundTrip.
 */
#include "X11Connection_p.h"
#include "vemo/core/ProcessWide.h"
#include "vemo/shortcut/MASShortcut.h"

#include <algorithm>
#include <cstdlib>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>

namespace vemo::x11 {

namespace {

// xcb hands out replies and errors as malloc'ed structs.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// The X protocol's error code for BadAccess, sent when another client already holds a grab.
constexpr std::uint8_t kBadAccess = 10;

std::uint16_t lowestBit(std::uint16_t mask)
{
    // Keeps only the lowest set bit, e.g. 0x48 (Mod1 and Mod4) gives 0x08, so a modifier found on
    // several Mod bits maps to the lowest one.
    return static_cast<std::uint16_t>(mask & -mask);
}

} // namespace

std::uint16_t ModifierMapping::x11Modifiers(std::uint64_t modifierFlags) const noexcept
{
    std::uint16_t modifiers = 0;
    if (modifierFlags & kShiftKeyMask)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (modifierFlags & kControlKeyMask)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (modifierFlags & kOptionKeyMask)
        modifiers |= alt;
    if (modifierFlags & kCommandKeyMask)
        modifiers |= super;
    return modifiers;
}

std::uint64_t ModifierMapping::modifierFlags(std::uint32_t x11State) const noexcept
{
    std::uint64_t flags = 0;
    if (x11State & XCB_MOD_MASK_SHIFT)
        flags |= kShiftKeyMask;
    if (x11State & XCB_MOD_MASK_CONTROL)
        flags |= kControlKeyMask;
    // The zero check keeps a mapping with no bit for Alt or Super from matching anything.
    if (alt && (x11State & alt))
        flags |= kOptionKeyMask;
    if (super && (x11State & super))
        flags |= kCommandKeyMask;
    return flags;
}

std::vector<std::uint16_t> ModifierMapping::lockVariants(std::uint16_t modifiers) const
{
    std::vector<std::uint16_t> variants;
    // For example, Control (0x04) with Num Lock on Mod2 (0x10) gives 0x04, 0x06, 0x14 and 0x16.
    // When numLock is 0 or equals Lock, duplicates are dropped and fewer variants come back.
    for (std::uint16_t locks : {std::uint16_t {0}, std::uint16_t {XCB_MOD_MASK_LOCK}, numLock,
             static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock)}) {
        auto variant = static_cast<std::uint16_t>(modifiers | locks);
        if (std::find(variants.begin(), variants.end(), variant) == variants.end())
            variants.push_back(variant);
    }
    return variants;
}

std::unique_ptr<X11Connection> X11Connection::open(const char* displayName)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection); // also frees the error connection xcb returns
        return nullptr;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // screenNumber comes from the display name. If the server reports fewer screens, the
    // connection is closed and null returned.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(connection, screens.data->root));
}

X11Connection* X11Connection::shared()
{
    // Kept for the whole process, like the hot keys registered on it.
    struct Shared {
        // open() runs when Shared is constructed, so a failed first connection stays null for the
        // process.
        std::unique_ptr<X11Connection> connection = open();
    };
    return processWide<Shared>().connection.get();
}

X11Connection::X11Connection(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection)
    , root_(root)
{
    // xkbCoreKeyboard_ stays empty when the XKB extension cannot be set up or no core keyboard
    // device id is returned.
    if (xkb_x11_setup_xkb_extension(connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection_);
        if (device >= 0)
            xkbCoreKeyboard_ = device;
    }
}

X11Connection::~X11Connection()
{
    xcb_disconnect(connection_);
}

ModifierMapping X11Connection::modifierMapping() const
{
    ModifierMapping mapping;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const xcb_keycode_t minKey = setup->min_keycode;
    const xcb_keycode_t maxKey = setup->max_keycode;
    auto modifierCookie = xcb_get_modifier_mapping(connection_);
    // Both requests are sent before either reply is awaited. The keyboard map covers every key
    // code, e.g. 8 to 255 is 248 keys.
    auto keyboardCookie = xcb_get_keyboard_mapping(connection_, minKey, static_cast<std::uint8_t>(maxKey - minKey + 1));
    Reply<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(connection_, modifierCookie, nullptr));
    Reply<xcb_get_keyboard_mapping_reply_t> keyboard(
        xcb_get_keyboard_mapping_reply(connection_, keyboardCookie, nullptr));
    noteRoundTrip();
    // Either reply missing leaves Mod1, Mod4 and Mod2 as the answer.
    if (!modifiers || !keyboard)
        return mapping;

    const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int keysPerModifier = modifiers->keycodes_per_modifier;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(keyboard.get());
    const int symbolsPerKey = keyboard->keysyms_per_keycode;
    const int symbolCount = xcb_get_keyboard_mapping_keysyms_length(keyboard.get());

    std::uint16_t alt = 0, super = 0, numLock = 0;
    // Shift, Lock and Control (indices 0-2) are fixed; look only at Mod1-Mod5.
    for (int modifier = 3; modifier < 8; ++modifier) {
        // Row 3 of the modifier map is Mod1, so its bit is 1 << 3 = 0x08; each row holds
        // keysPerModifier key codes.
        auto bit = static_cast<std::uint16_t>(1u << modifier);
        for (int k = 0; k < keysPerModifier; ++k) {
            xcb_keycode_t key = keys[modifier * keysPerModifier + k];
            // Skips unused slots (key code 0) and codes outside the keyboard map, which would
            // index outside the keysym table.
            if (key < minKey || key > maxKey)
                continue;
            for (int s = 0; s < symbolsPerKey; ++s) {
                // Keysyms are stored keysPerKeycode per key, starting at minKey, so key minKey+2
                // with 4 symbols per key starts at index 8.
                int index = (key - minKey) * symbolsPerKey + s;
                if (index >= symbolCount)
                    break;
                switch (symbols[index]) {
                case XKB_KEY_Alt_L:
                case XKB_KEY_Alt_R:
                    alt |= bit;
                    break;
                case XKB_KEY_Super_L:
                case XKB_KEY_Super_R:
                    super |= bit;
                    break;
                case XKB_KEY_Num_Lock:
                    numLock |= bit;
                    break;
                default:
                    break;
                }
            }
        }
    }
    // A modifier whose keysym is on no Mod row keeps its default bit instead of becoming 0.
    if (alt)
        mapping.alt = lowestBit(alt);
    if (super)
        mapping.super = lowestBit(super);
    if (numLock)
        mapping.numLock = lowestBit(numLock);
    return mapping;
}

X11Connection::GrabAnswers X11Connection::grabEach(xcb_keycode_t key, std::span<const std::uint16_t> modifierSets)
{
    std::vector<xcb_void_cookie_t> cookies;
    cookies.reserve(modifierSets.size());
    // All grabs are sent before any answer is checked, so the answers come back in one wait; they
    // are matched to the sets by position.
    for (auto modifiers : modifierSets) {
        cookies.push_back(
            xcb_grab_key_checked(connection_, 1, root_, modifiers, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    GrabAnswers answers;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookies[i]));
        if (!error)
            answers.granted.push_back(modifierSets[i]);
        else if (error->error_code == kBadAccess)
            answers.refused = true;
        else
            answers.failed = true;
    }
    // A broken connection answers every check with "no error".
    if (!isUsable())
        answers.failed = true;
    noteRoundTrip();
    return answers;
}

void X11Connection::release(xcb_keycode_t key, std::span<const std::uint16_t> modifierSets)
{
    // Nothing sent means no sync round trip is needed.
    if (modifierSets.empty())
        return;
    for (auto modifiers : modifierSets)
        xcb_ungrab_key(connection_, key, root_, modifiers);
    // Wait for a reply, so that the server has released the grabs before anyone (another client
    // registering the combination right after the probe) asks for them.
    Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    noteRoundTrip();
}

void X11Connection::setRoundTripListener(std::function<void()> listener)
{
    std::lock_guard lock(listenerMutex_);
    roundTripListener_ = std::move(listener);
}

void X11Connection::noteRoundTrip() const
{
    // Called under the lock, so that once setRoundTripListener has returned the previous listener
    // is never called again and may go away.
    std::lock_guard lock(listenerMutex_);
    if (roundTripListener_)
        roundTripListener_();
}

X11Connection::GrabResult X11Connection::grabKey(xcb_keycode_t key, std::span<const std::uint16_t> modifierSets)
{
    std::lock_guard lock(grabMutex_);
    std::vector<std::uint16_t> fresh;
    for (auto modifiers : modifierSets) {
        // Sets this connection already holds are not sent again; they are only counted below.
        if (!grabs_.contains({key, modifiers}))
            fresh.push_back(modifiers);
    }
    auto answers = grabEach(key, fresh);
    if (answers.refused || answers.failed) {
        // Undoing the grants of this call keeps grabKey all-or-nothing; refusal outranks other
        // errors in the result.
        release(key, answers.granted);
        return answers.refused ? GrabResult::Taken : GrabResult::Failed;
    }
    // Every set is counted, including ones already held, so each ungrabKey with the same sets
    // cancels one grabKey. For example, two grabKey calls leave a count of 2, and the server grab
    // goes only when it falls to 0.
    for (auto modifiers : modifierSets)
        ++grabs_[{key, modifiers}];
    return GrabResult::Grabbed;
}

void X11Connection::ungrabKey(xcb_keycode_t key, std::span<const std::uint16_t> modifierSets)
{
    std::lock_guard lock(grabMutex_);
    std::vector<std::uint16_t> released;
    for (auto modifiers : modifierSets) {
        auto grab = grabs_.find({key, modifiers});
        // Sets never grabbed through grabKey are ignored.
        if (grab == grabs_.end())
            continue;
        if (--grab->second == 0) {
            grabs_.erase(grab);
            released.push_back(modifiers);
        }
    }
    release(key, released);
}

std::optional<bool> X11Connection::isGrabbedByAnotherClient(
    xcb_keycode_t key, std::span<const std::uint16_t> modifierSets)
{
    std::lock_guard lock(grabMutex_);
    std::vector<std::uint16_t> probed;
    for (auto modifiers : modifierSets) {
        if (!grabs_.contains({key, modifiers}))
            probed.push_back(modifiers);
    }
    auto answers = grabEach(key, probed);
    // Granted probes are released at once, whether or not another set was refused.
    release(key, answers.granted);
    // When every set is already held by this connection, nothing is probed and the answer is
    // false, as long as the connection is usable.
    if (answers.refused)
        return true;
    if (answers.failed)
        return std::nullopt;
    return false;
}

} // namespace vemo::x11
