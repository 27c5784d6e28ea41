#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <chrono>
#include <functional>

// Runs Qt's event loop of the calling thread until the predicate holds (checked first and after
// each batch of events); false when the timeout passes first.
inline bool runQtUntil(
    const std::function<bool()>& predicate, std::chrono::steady_clock::duration timeout = std::chrono::seconds(20))
{
    QDeadlineTimer deadline(timeout);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}
