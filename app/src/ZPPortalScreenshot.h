#pragma once

#include <chrono>
#include <string>

// An interactive screenshot through the desktop portal (org.freedesktop.portal.Screenshot), for
// Wayland sessions, where programs cannot grab the screen themselves: the desktop asks the user
// for a region and hands back a file, which is moved to `outputPath`.
//
// The call blocks until the user has answered (or `timeout` has passed, counted as a failure).
// Only an existing session bus is used; none is started for it.
struct ZPPortalScreenshot {
    enum class Outcome {
        Captured, // the picture is at outputPath
        Cancelled, // the user cancelled in the portal's dialog
        Unavailable, // no session bus, or no portal with a Screenshot interface on it
        Failed, // the portal or moving its file failed; `message` says why
    };
    struct Result {
        Outcome outcome;
        std::string message;
    };

    static Result capture(const std::string& outputPath, std::chrono::milliseconds timeout);
};
