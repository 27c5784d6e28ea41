/*
 * Takes one interactive screenshot through the Screenshot portal with GLib's GDBus, synchronously
 * and apart from any application main loop. capture() finds the session bus address and opens a
 * private connection on a fresh main context made thread default. It subscribes to the Response
 * signal on the predicted request path, then calls Screenshot. A private GMainLoop then runs until
 * onResponse() stores the answer in an Answer and quits it, or onTimeout() quits it first. The
 * returned uri becomes a local path, and that file is moved to outputPath, or copied and then
 * removed.
 */
#include "ZPPortalScreenshot.h"

#include "vemo/platform/Files.h"

#include <cstdlib>
#include <gio/gio.h>
#include <memory>
#include <optional>

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// These deleters let unique_ptr release GLib objects with their own unref or free function on each
// early return.
struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GVariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GMainLoopDeleter {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
struct GMainContextDeleter {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// The session bus's address, without starting a bus: the variable, or the runtime directory's
// socket when it exists.
std::optional<std::string> sessionBusAddress()
{
    // A variable that is set but empty counts as unset.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return std::string(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an existing socket yields an address, so a missing bus is reported as Unavailable
    // instead of as a connection failure.
    if (runtime && *runtime && vemo::fileExists(std::string(runtime) + "/bus"))
        return "unix:path=" + std::string(runtime) + "/bus";
    return std::nullopt;
}

std::string errorText(const GError* error)
{
    // A null error yields a fixed text instead of being dereferenced.
    return error ? error->message : "unknown error";
}

// Shared between capture() and the callbacks: code stays empty until a Response arrives, so an
// empty code after the loop means the timer ended it.
struct Answer {
    GMainLoop* loop = nullptr;
    std::optional<std::uint32_t> code;
    std::unique_ptr<GVariant, GVariantDeleter> results;
};

void onResponse(
    GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data)
{
    auto* answer = static_cast<Answer*>(data);
    // Starts at a failure code before the tuple is unpacked.
    std::uint32_t code = 2;
    GVariant* results = nullptr;
    // The @ form hands over a reference to the results dictionary, which Answer::results then owns
    // and releases.
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    answer->code = code;
    answer->results.reset(results);
    // Quitting makes g_main_loop_run in capture() return.
    g_main_loop_quit(answer->loop);
}

gboolean onTimeout(gpointer data)
{
    g_main_loop_quit(static_cast<Answer*>(data)->loop);
    // One-shot: the source removes itself after firing once.
    return G_SOURCE_REMOVE;
}

} // namespace

ZPPortalScreenshot::Result ZPPortalScreenshot::capture(const std::string& outputPath, std::chrono::milliseconds timeout)
{
    auto address = sessionBusAddress();
    if (!address)
        return {Outcome::Unavailable, "there is no session bus"};

    // A context of our own, so that the wait serves only this exchange.
    std::unique_ptr<GMainContext, GMainContextDeleter> context(g_main_context_new());
    // Pushed before the connection is made so that GDBus delivers its signal callbacks to this
    // context, which the loop below runs; PopContext restores the previous default on every
    // return.
    g_main_context_push_thread_default(context.get());
    struct PopContext {
        GMainContext* context;
        ~PopContext() { g_main_context_pop_thread_default(context); }
    } pop {context.get()};

    GError* rawError = nullptr;
    // MESSAGE_BUS_CONNECTION registers with the bus, giving the connection the unique name that
    // the request path is built from.
    std::unique_ptr<GDBusConnection, GObjectDeleter> bus(g_dbus_connection_new_for_address_sync(address->c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError));
    std::unique_ptr<GError, GErrorDeleter> error(rawError);
    if (!bus)
        return {Outcome::Unavailable, "the session bus cannot be reached: " + errorText(error.get())};

    // The portal answers on a Request object whose path follows from our name and a token of our
    // choosing; subscribing before the call means the answer cannot come too early to be heard.
    std::string token = "vemo" + vemo::globallyUniqueString();
    // Dashes are not allowed in object path elements, so they become underscores.
    for (char& c : token) {
        if (c == '-')
            c = '_';
    }
    // Dots become underscores as well, so ":1.42" turns into "1_42".
    std::string sender = g_dbus_connection_get_unique_name(bus.get()) + 1; // without the ':'
    for (char& c : sender) {
        if (c == '.')
            c = '_';
    }
    std::string requestPath = std::string(kPortalPath) + "/request/" + sender + "/" + token;

    std::unique_ptr<GMainLoop, GMainLoopDeleter> loop(g_main_loop_new(context.get(), FALSE));
    Answer answer;
    answer.loop = loop.get();
    // answer lives on this stack frame, so the subscription is removed on each path that leaves
    // capture() after this point.
    guint subscription = g_dbus_connection_signal_subscribe(bus.get(), kPortal, "org.freedesktop.portal.Request",
        "Response", requestPath.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &answer, nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Passing our token makes the portal use the request path predicted above.
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    rawError = nullptr;
    // The tuple carries an empty parent window and the options; the 10000 ms limit covers only
    // this reply, which returns the request handle, while the user's answer waits for the loop
    // below.
    std::unique_ptr<GVariant, GVariantDeleter> reply(g_dbus_connection_call_sync(bus.get(), kPortal, kPortalPath,
        "org.freedesktop.portal.Screenshot", "Screenshot", g_variant_new("(sa{sv})", "", &options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &rawError));
    error.reset(rawError);
    if (!reply) {
        g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        // These errors mean no portal or no Screenshot interface is on the bus, reported as
        // Unavailable so the caller can try another way; any other error is a failure.
        const bool missing = error
            && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
                || g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)
                || g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE)
                || g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
        return {missing ? Outcome::Unavailable : Outcome::Failed, "the portal refused: " + errorText(error.get())};
    }

    // The timeout starts only after the call was accepted, with timeout.count() narrowed to guint
    // milliseconds.
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(timer, onTimeout, &answer, nullptr);
    g_source_attach(timer, context.get());
    g_main_loop_run(loop.get());
    g_source_destroy(timer);
    g_source_unref(timer);
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);

    if (!answer.code)
        return {Outcome::Failed, "the portal did not answer in time"};
    // 1 is the portal's code for a cancelled dialog; any other nonzero code is a failure.
    if (*answer.code == 1)
        return {Outcome::Cancelled, ""};
    if (*answer.code != 0)
        return {Outcome::Failed, "the portal could not take the screenshot"};

    const gchar* uri = nullptr;
    // "&s" borrows the string from results, which stays alive until capture() returns.
    if (!answer.results || !g_variant_lookup(answer.results.get(), "uri", "&s", &uri))
        return {Outcome::Failed, "the portal's answer names no picture"};
    // A uri that does not name a local file gives null here.
    std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(uri, nullptr, nullptr), g_free);
    if (!path)
        return {Outcome::Failed, std::string("the portal's picture is not a local file: ") + uri};
    // The portal's file may lie on another file system: copy, then remove the original.
    if (auto moved = vemo::moveItemReplacing(path.get(), outputPath); !moved) {
        // The removal's result is ignored; the picture is already at outputPath.
        if (auto copied = vemo::copyItem(path.get(), outputPath); !copied)
            return {Outcome::Failed, "the picture could not be moved: " + copied.error().localizedDescription()};
        (void)vemo::removeItem(path.get());
    }
    return {Outcome::Captured, ""};
}
