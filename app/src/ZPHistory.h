#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <string>
#include <vector>

// Every link Vemo created: when, which file, which link. Kept as JSON in
// $XDG_DATA_HOME/<bundle identifier>/history.json, rewritten atomically on each change and bounded
// to the last kLimit entries. A file that cannot be parsed is moved aside (the log says where) and a
// new history started; one that cannot be read at all is left as it is and not written over.
class ZPHistory {
public:
    struct Entry {
        QDateTime time;
        QString file; // absolute path
        QString link;
        bool operator==(const Entry&) const = default;
    };

    static constexpr int kLimit = 200;

    // Reads the history at `path` (the standard one when empty).
    explicit ZPHistory(std::string path = {});

    // $XDG_DATA_HOME/<bundle identifier>/history.json.
    static std::string standardPath();
    const std::string& path() const noexcept { return path_; }

    // Oldest first.
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    // Up to `count` entries whose file still exists, newest first.
    std::vector<Entry> recent(int count) const;

    // Adds an entry (dropping the oldest beyond kLimit) and writes the file; the reason when the
    // file could not be written (the entry is kept in memory all the same).
    std::optional<QString> add(Entry entry);
    // Removes the entries for `file` and writes the file (the log says why when it cannot); false
    // when there were none.
    bool removeFile(const QString& file);

    // The entries as the file holds them: {"entries": [{"time", "file", "link"}, ...]}.
    static QByteArray toJson(const std::vector<Entry>& entries);

private:
    std::optional<QString> save();

    std::string path_;
    std::vector<Entry> entries_;
    // Set when the file exists but could not be read: it is then never written over.
    bool unreadable_ = false;
};
