#pragma once

namespace vemo {

// Posted on the default notification centre (NotificationCenter::defaultCenter()) each time the
// user comes back to the application: its window system state turns active (a Qt application
// forwards Qt::ApplicationActive with vemo::postApplicationActivations), or a terminal program
// sees whatever it treats as the user's return (vemo-dropbox: the Enter key). No sender, no user
// info. Observers run on the posting thread, the main thread.
inline constexpr const char* kApplicationDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";

} // namespace vemo
