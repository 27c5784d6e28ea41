#pragma once

#include <QStringList>

// The command line `vemo COMMAND`: calls the action on the running application, starting it
// first when none runs (except for "quit"). Returns the process exit status.
namespace ZPCommandLine {
// Whether the arguments ask for the command line rather than the application.
bool wantsCommand(const QStringList& arguments);
int run(const QStringList& arguments);
} // namespace ZPCommandLine
