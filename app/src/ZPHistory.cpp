/*
 * Loads, keeps and rewrites the JSON history of created links. The constructor reads the file
 * once: a missing file gives an empty history, a read error sets unreadable_, and text that fails
 * to parse or holds an incomplete entry is moved aside under a time-stamped name. add and
 * removeFile change entries_ in memory, then call save, which rewrites the whole list through
 * toJson unless unreadable_ is set.
 */
#include "ZPHistory.h"

#include "vemo/core/Log.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>

namespace {

constexpr const char* kEntriesKey = "entries";

QString asideSuffix()
{
    // Local date and time to the second, as digits and a dash, so each moved-aside file gets its
    // own suffix.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

} // namespace

ZPHistory::ZPHistory(std::string path)
    : path_(path.empty() ? standardPath() : std::move(path))
{
    auto bytes = vemo::readRegularFile(path_);
    if (!bytes) {
        // No file yet is not an error: the history starts empty and the first save creates it.
        if (bytes.error().code() != ENOENT) {
            unreadable_ = true;
            vemo::log("Could not read the history " + path_ + " (" + bytes.error().localizedDescription()
                + "): new links are kept until Vemo quits, and the file is left as it is");
        }
        return;
    }
    QJsonParseError error {};
    QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())), &error);
    // Anything but an object whose "entries" is an array counts as unparsable and goes aside.
    bool parsed = error.error == QJsonParseError::NoError && document.isObject()
        && document.object().value(QLatin1String(kEntriesKey)).isArray();
    if (parsed) {
        for (const QJsonValue& value : document.object().value(QLatin1String(kEntriesKey)).toArray()) {
            QJsonObject object = value.toObject();
            Entry entry {QDateTime::fromString(object.value(QLatin1String("time")).toString(), Qt::ISODateWithMs),
                object.value(QLatin1String("file")).toString(), object.value(QLatin1String("link")).toString()};
            // One incomplete entry rejects the whole file; a non-object element reads as an empty
            // object and fails here too. Entries already read are cleared below.
            if (!entry.time.isValid() || entry.file.isEmpty() || entry.link.isEmpty()) {
                parsed = false;
                break;
            }
            entries_.push_back(std::move(entry));
        }
    }
    if (parsed)
        return;
    entries_.clear();
    // Kept for the user to recover; never written over.
    std::string aside = path_ + ".unreadable-" + asideSuffix().toStdString();
    if (auto moved = vemo::moveItem(path_, aside))
        vemo::log(
            "The history " + path_ + " could not be parsed; it was moved to " + aside + " and a new history started");
    else {
        // The file stays in place, so save must never replace it.
        unreadable_ = true;
        vemo::log(
            "The history " + path_ + " could not be parsed, nor moved aside: " + moved.error().localizedDescription());
    }
}

std::string ZPHistory::standardPath()
{
    return vemo::xdgDirectory("XDG_DATA_HOME", ".local/share") + "/" + vemo::mainBundle().identifier + "/history.json";
}

std::vector<ZPHistory::Entry> ZPHistory::recent(int count) const
{
    std::vector<Entry> result;
    // Walks from the newest end; a count of zero or less returns empty. Entries whose file is gone
    // are skipped but stay in entries_.
    for (auto entry = entries_.rbegin(); entry != entries_.rend() && std::ssize(result) < count; ++entry) {
        if (QFileInfo::exists(entry->file))
            result.push_back(*entry);
    }
    return result;
}

std::optional<QString> ZPHistory::add(Entry entry)
{
    entries_.push_back(std::move(entry));
    // With 201 entries and kLimit 200, this erases the single oldest.
    if (std::ssize(entries_) > kLimit)
        entries_.erase(entries_.begin(), entries_.end() - kLimit);
    return save();
}

bool ZPHistory::removeFile(const QString& file)
{
    // Removes every entry for the file, duplicates included; a failed save is only logged and the
    // result is still true.
    auto removed = std::erase_if(entries_, [&](const Entry& entry) { return entry.file == file; });
    if (removed) {
        if (auto unsaved = save())
            vemo::log("The history file still lists " + file.toStdString() + ": " + unsaved->toStdString());
    }
    return removed > 0;
}

QByteArray ZPHistory::toJson(const std::vector<Entry>& entries)
{
    QJsonArray array;
    for (const Entry& entry : entries) {
        array.append(QJsonObject {{QStringLiteral("time"), entry.time.toString(Qt::ISODateWithMs)},
            {QStringLiteral("file"), entry.file}, {QStringLiteral("link"), entry.link}});
    }
    return QJsonDocument(QJsonObject {{QLatin1String(kEntriesKey), array}}).toJson(QJsonDocument::Indented);
}

std::optional<QString> ZPHistory::save()
{
    if (unreadable_)
        return QStringLiteral("the history %1 could not be read and is left as it is")
            .arg(QString::fromStdString(path_));
    std::string directory = QFileInfo(QString::fromStdString(path_)).absolutePath().toStdString();
    // A failed create is accepted when the directory already exists.
    if (auto created = vemo::createDirectory(directory, true, 0700); !created && !vemo::isDirectory(directory))
        return QString::fromStdString(created.error().localizedDescription());
    QByteArray json = toJson(entries_);
    if (auto written = vemo::writeFileAtomically(path_, std::string_view(json.constData(), json.size()), 0600);
        !written)
        return QString::fromStdString(written.error().localizedDescription());
    return std::nullopt;
}
