#pragma once

#include "ZPUserNotificationCenter.h"
#include "vemo/core/Log.h"
#include "vemo/platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Keeps what would have been shown.
class RecordingNotificationCenter final : public ZPUserNotificationCenter {
public:
    void deliverNotification(const ZPUserNotification& notification) override { delivered.push_back(notification); }

    std::vector<ZPUserNotification> delivered;
};

// Collects log lines for as long as it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // How many lines are exactly `line`, or start with it when `prefix`.
    int count(const std::string& line, bool prefix = false) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    vemo::LogSink previous_;
};

// A scratch home directory and a settings store of its own that the application's settings
// getters use, so that no test sees another's settings or the user's.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString home() const { return home_; }
    vemo::UserDefaults& store() { return *store_; }
    std::string storePath() const;

private:
    QTemporaryDir scratch_;
    QString home_;
    QByteArray savedHome_;
    QByteArray savedDataHome_;
    std::unique_ptr<vemo::UserDefaults> store_;
};

// Writes an executable /bin/sh script.
void writeScript(const QString& path, const QString& body);

// Waits, running the event loop, until `condition` holds; false after `milliseconds`.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 5000);
