#pragma once

#include <QString>

// Starting Vemo at login the freedesktop way (XDG autostart): an entry named after
// the application in $XDG_CONFIG_HOME/autostart/ that runs this program.
namespace ZPAutostart {

// Where the entry lives.
QString entryPath();
// Whether the entry exists and is not marked hidden (the desktop's way of switching it off).
bool isEnabled();
// Writes the entry (running `program`, by default this executable) or removes it; an empty text
// when that worked, else why not.
QString setEnabled(bool enabled, const QString& program = {});

} // namespace ZPAutostart
