#pragma once

#include "vemo/core/Date.h"
#include "vemo/core/Value.h"
#include "vemo/platform/KeyedArchive.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// Reads and writes the service's dates, "Sat, 21 Aug 2010 22:31:20 +0000": English day and month
// abbreviations and a numeric zone offset, whatever the user's locale. Each thread has its own
// (DBMetadata::dateFormatter()), so parsing on background threads shares nothing.
class DBMetadataDateFormatter {
public:
    static constexpr const char* kPattern = "EEE, dd MMM yyyy HH:mm:ss Z";
    static constexpr const char* kLocale = "en_US_POSIX";
    // Nothing when the text does not follow the pattern or names no real time.
    std::optional<Date> dateFromString(std::string_view text) const;
    // In UTC, "+0000".
    std::string stringFromDate(Date date) const;
};

// A file or folder as the service describes it, read-only once made. Folder listings nest one
// level (the folder and its children); `contents` is nothing when the service sent no list, which
// differs from an empty folder.
class DBMetadata {
public:
    // From the parsed JSON of a metadata answer. Absent booleans read as false, absent numbers as 0,
    // absent texts, dates and lists as nothing; a date in another format gives nothing.
    explicit DBMetadata(const Dictionary& dictionary);

    // The calling thread's formatter of the service's dates.
    static const DBMetadataDateFormatter& dateFormatter();

    bool thumbnailExists() const noexcept { return thumbnailExists_; }
    std::int64_t totalBytes() const noexcept { return totalBytes_; }
    const std::optional<Date>& lastModifiedDate() const noexcept { return lastModifiedDate_; }
    const std::optional<Date>& clientMtime() const noexcept { return clientMtime_; }
    const std::optional<std::string>& path() const noexcept { return path_; }
    bool isDirectory() const noexcept { return isDirectory_; }
    const std::optional<std::vector<DBMetadata>>& contents() const noexcept { return contents_; }
    const std::optional<std::string>& hash() const noexcept { return hash_; }
    const std::optional<std::string>& humanReadableSize() const noexcept { return humanReadableSize_; }
    const std::optional<std::string>& root() const noexcept { return root_; }
    const std::optional<std::string>& icon() const noexcept { return icon_; }
    const std::optional<std::string>& rev() const noexcept { return rev_; }
    std::int64_t revision() const noexcept { return revision_; }
    bool isDeleted() const noexcept { return isDeleted_; }
    // The last component of the path ("" without a path). Derived when the object is made, so
    // that readers on several threads never write.
    const std::string& filename() const noexcept { return filename_; }

    // The service's identity of a version: two objects are equal when both have a rev and the
    // revs are equal. An object without a rev equals only itself (the same object, not a copy).
    bool isEqual(const DBMetadata& other) const noexcept;

    // Keyed archive: every field under its own name ("thumbnailExists", "totalBytes", ...);
    // filename is derived again.
    ArchivedObject encode() const;
    static std::optional<DBMetadata> decode(const ArchivedObject& archive);

private:
    DBMetadata() = default;
    void deriveFilename();

    bool thumbnailExists_ = false;
    std::int64_t totalBytes_ = 0;
    std::optional<Date> lastModifiedDate_;
    std::optional<Date> clientMtime_;
    std::optional<std::string> path_;
    bool isDirectory_ = false;
    std::optional<std::vector<DBMetadata>> contents_;
    std::optional<std::string> hash_;
    std::optional<std::string> humanReadableSize_;
    std::optional<std::string> root_;
    std::optional<std::string> icon_;
    std::optional<std::string> rev_;
    std::int64_t revision_ = 0;
    bool isDeleted_ = false;
    std::string filename_;
};

// An account's storage use.
class DBQuota {
public:
    // From "normal", "shared" and "quota"; absent numbers read as 0.
    explicit DBQuota(const Dictionary& dictionary);
    DBQuota(std::int64_t normalConsumedBytes, std::int64_t sharedConsumedBytes, std::int64_t totalBytes) noexcept
        : normal_(normalConsumedBytes)
        , shared_(sharedConsumedBytes)
        , total_(totalBytes)
    {
    }
    std::int64_t normalConsumedBytes() const noexcept { return normal_; }
    std::int64_t sharedConsumedBytes() const noexcept { return shared_; }
    std::int64_t totalBytes() const noexcept { return total_; }
    std::int64_t totalConsumedBytes() const noexcept { return normal_ + shared_; }
    friend bool operator==(const DBQuota&, const DBQuota&) = default;

    ArchivedObject encode() const;
    // Missing fields read as 0.
    static DBQuota decode(const ArchivedObject& archive);

private:
    std::int64_t normal_;
    std::int64_t shared_;
    std::int64_t total_;
};

// The account, as the service describes it. The whole dictionary it was made from is kept
// (`original`), so that entries without a getter (such as "email") survive archiving.
class DBAccountInfo {
public:
    explicit DBAccountInfo(Dictionary dictionary);

    const std::optional<std::string>& country() const noexcept { return country_; }
    const std::optional<std::string>& displayName() const noexcept { return displayName_; }
    const std::optional<DBQuota>& quota() const noexcept { return quota_; }
    // The "uid" number's decimal text (a text uid is taken as it is).
    const std::optional<std::string>& userId() const noexcept { return userId_; }
    const std::optional<std::string>& referralLink() const noexcept { return referralLink_; }
    const Dictionary& original() const noexcept { return original_; }
    friend bool operator==(const DBAccountInfo& a, const DBAccountInfo& b) { return a.original_ == b.original_; }

    // Writes only "original".
    ArchivedObject encode() const;
    // Reads "original", or the older layout of one entry per field ("country", "displayName",
    // "quota", "userId", "referralLink", "email"); a field the older archive lacks stays absent.
    static DBAccountInfo decode(const ArchivedObject& archive);

private:
    Dictionary original_;
    std::optional<std::string> country_;
    std::optional<std::string> displayName_;
    std::optional<DBQuota> quota_;
    std::optional<std::string> userId_;
    std::optional<std::string> referralLink_;
};

// One entry of a change list: a lower-case path and its metadata, or no metadata when the path
// was deleted.
class DBDeltaEntry {
public:
    // From the two-element array [path, metadata-or-null]; nothing when the list has another
    // shape.
    static std::optional<DBDeltaEntry> fromList(const List& entry);
    DBDeltaEntry(std::string lowercasePath, std::optional<DBMetadata> metadata)
        : lowercasePath_(std::move(lowercasePath))
        , metadata_(std::move(metadata))
    {
    }

    const std::string& lowercasePath() const noexcept { return lowercasePath_; }
    const std::optional<DBMetadata>& metadata() const noexcept { return metadata_; }

    // Equal paths and equal metadata (both absent, or equal under DBMetadata::isEqual).
    bool isEqualToDeltaEntry(const DBDeltaEntry& other) const noexcept;

    ArchivedObject encode() const;
    static std::optional<DBDeltaEntry> decode(const ArchivedObject& archive);

private:
    std::string lowercasePath_;
    std::optional<DBMetadata> metadata_;
};

} // namespace vemo
