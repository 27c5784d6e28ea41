/*
 * Switches starting at login on and off through a .desktop entry in the autostart folder under the
 * XDG config directory, named after the bundle identifier. isEnabled only reads that file.
 * setEnabled writes it, pointing Exec at this executable or a given program, or deletes it. Errors
 * come back as a localized text, and an empty text means success.
 */
#include "ZPAutostart.h"

#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace ZPAutostart {

namespace {

std::string autostartFolder()
{
    return vemo::xdgDirectory("XDG_CONFIG_HOME", ".config") + "/autostart";
}

} // namespace

QString entryPath()
{
    return QString::fromStdString(autostartFolder() + "/" + vemo::mainBundle().identifier + ".desktop");
}

bool isEnabled()
{
    // A missing or unreadable entry counts as off.
    QFile entry(entryPath());
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream lines(&entry);
    while (!lines.atEnd()) {
        const QString line = lines.readLine().trimmed();
        // Each trimmed line must match in full, ignoring case. "Hidden = true" with blanks does
        // not count, and any other content leaves the entry on.
        if (line.compare(QLatin1String("Hidden=true"), Qt::CaseInsensitive) == 0
            || line.compare(QLatin1String("X-GNOME-Autostart-enabled=false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

QString setEnabled(bool enabled, const QString& program)
{
    const std::string path = entryPath().toStdString();
    if (!enabled) {
        // Removing an entry that is not there counts as success.
        if (!vemo::fileExists(path))
            return {};
        auto removed = vemo::removeItem(path);
        return removed ? QString() : QString::fromStdString(removed.error().localizedDescription());
    }
    if (auto created = vemo::createDirectory(autostartFolder()); !created)
        return QString::fromStdString(created.error().localizedDescription());
    // For example, /opt/my apps/vemo becomes "/opt/my apps/vemo", with any quote inside written as
    // \".
    QString executable = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
    // Exec takes quoted arguments; a path with blanks is quoted, with its own quotes escaped.
    if (executable.contains(QLatin1Char(' ')))
        executable = QLatin1Char('"') + QString(executable).replace(QLatin1Char('"'), QLatin1String("\\\""))
            + QLatin1Char('"');
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name="
        + vemo::mainBundle().displayName
        + "\n"
          "Comment=Capture a region of the screen and copy its public link\n"
          "Exec="
        + executable.toStdString()
        + "\n"
          "Icon="
        + vemo::mainBundle().identifier
        + "\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
    // Written whole with mode 0644, so a desktop reading the folder never finds half an entry.
    auto written = vemo::writeFileAtomically(path, entry, 0644);
    return written ? QString() : QString::fromStdString(written.error().localizedDescription());
}

} // namespace ZPAutostart
