#pragma once

#include "vemo/core/Subscription.h"

#include <functional>

namespace vemo {

// SIGINT, SIGTERM and SIGHUP as events of an event loop, so that an interrupted tool can stop its
// transfer the orderly way (which removes its temporary files) instead of dying in the middle of
// it.

// Blocks the three signals in the calling thread, and so in every thread it starts afterwards:
// call it first in main(), before anything can start a thread (libsecret, the resolver).
void blockInterruptions();

// Reads the blocked signals from a signalfd on the calling thread's loop: `interrupted` gets the
// signal number, once per signal. Ending the subscription unblocks them again (a signal still
// pending then has its default effect).
Subscription onInterruption(std::function<void(int signal)> interrupted);

} // namespace vemo
