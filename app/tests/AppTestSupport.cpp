/*
 * Test helpers. LogCapture swaps the log sink for one that collects lines, and puts the previous
 * sink back when it is destroyed. SettingsTest points HOME, XDG_DATA_HOME and the settings getters
 * at a scratch folder for each test, and undoes this in TearDown. writeScript makes executable
 * shell scripts, and waitFor polls a condition while running the event loop.
 */
#include "AppTestSupport.h"

#include "ZPVemo.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <cstdlib>

LogCapture::LogCapture()
{
    // The lock lets lines be appended while lines() copies them; previous_ is what the destructor
    // restores.
    previous_ = vemo::setLogSink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture()
{
    vemo::setLogSink(std::move(previous_));
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

int LogCapture::count(const std::string& line, bool prefix) const
{
    int matches = 0;
    // Counts over a copy taken under the lock, so lines logged meanwhile do not disturb the loop.
    for (const std::string& logged : lines())
        matches += prefix ? logged.starts_with(line) : logged == line;
    return matches;
}

void SettingsTest::SetUp()
{
    ASSERT_TRUE(scratch_.isValid());
    home_ = scratch_.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home_));
    savedHome_ = qgetenv("HOME");
    qputenv("HOME", home_.toUtf8());
    // The history and the trash belong to the scratch home too.
    savedDataHome_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (home_ + QStringLiteral("/.local/share")).toUtf8());
    // The store's file lies in the scratch folder beside the home, so nothing reaches the user's
    // settings.
    store_ = std::make_unique<vemo::UserDefaults>(scratch_.filePath(QStringLiteral("settings.json")).toStdString());
    ZPVemo::setUserDefaults(store_.get());
}

void SettingsTest::TearDown()
{
    // Detaches the getters before the store is freed, so no getter is left reading a destroyed
    // store.
    ZPVemo::setUserDefaults(nullptr);
    store_.reset();
    qputenv("HOME", savedHome_);
    // An empty saved value is taken as unset, so the variable is removed rather than set to empty.
    if (savedDataHome_.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedDataHome_);
}

std::string SettingsTest::storePath() const
{
    return store_->path().string();
}

void writeScript(const QString& path, const QString& body)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\n");
    file.write(body.toUtf8());
    file.write("\n");
    file.close();
    // Owner read, write and execute only.
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    return QTest::qWaitFor(condition, milliseconds);
}
