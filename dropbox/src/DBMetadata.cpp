/*
 * Builds the client's metadata, quota, account and delta-entry types from dictionaries of parsed
 * service JSON, and archives them to ArchivedObjects and back. Reading JSON is lenient: a missing
 * or wrongly typed field becomes absent, zero or false. Decoding an archive is stricter: a nested
 * child of the wrong class, or undecodable metadata, fails the whole object. Dates use the form
 * "Sat, 21 Aug 2010 22:31:20 +0000". A locale-free formatter parses and prints them with its own
 * civil-date arithmetic.
 */
#include "vemo/dropbox/DBMetadata.h"

#include "DBArchiveValues_p.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vemo {

namespace {

// The index is the weekday counted from Sunday = 0, as returned by Scanner::name and used by
// stringFromDate.
constexpr std::array<std::string_view, 7> kDays {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the civil date (proleptic Gregorian), after Howard Hinnant.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept
{
    // Years are counted from March, so February ends the year and a leap day never shifts earlier
    // months. Trace for 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, 4 ×
    // 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    // Floor division, so negative years fall into the earlier era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: for January, (153 × 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr bool isLeap(std::int64_t y) noexcept
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(std::int64_t y, unsigned m) noexcept
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; callers pass the month index plus one.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// A cursor over the text being parsed.
struct Scanner {
    std::string_view text;
    bool literal(std::string_view expected)
    {
        // Text is consumed only on a match, so a failed literal can be followed by another try.
        if (!text.starts_with(expected))
            return false;
        text.remove_prefix(expected.size());
        return true;
    }
    // Exactly `digits` decimal digits.
    std::optional<unsigned> number(std::size_t digits)
    {
        // Exactly that many digits, with no sign and no shorter form: "7 " fails for two digits.
        if (text.size() < digits)
            return std::nullopt;
        unsigned value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            char c = text[i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        text.remove_prefix(digits);
        return value;
    }
    template <std::size_t N> std::optional<unsigned> name(const std::array<std::string_view, N>& names)
    {
        // The first match wins; no name in either table is a prefix of another, so the order never
        // picks a wrong name.
        for (unsigned i = 0; i < N; ++i)
            if (literal(names[i]))
                return i;
        return std::nullopt;
    }
};

std::optional<std::string> text(const Dictionary& d, std::string_view key)
{
    const Value* v = d.find(key);
    if (!v)
        return std::nullopt;
    if (std::optional<std::string_view> t = v->text())
        return std::string(*t);
    // A number is taken as its text, so a uid of 123 gives "123"; any other kind gives nothing.
    if (const Decimal* n = v->number())
        return n->toString();
    return std::nullopt;
}

// A number as a signed 64-bit integer, the fraction dropped (0 when absent or not a number).
std::int64_t integer(const Value* v)
{
    const Decimal* n = v ? v->number() : nullptr;
    if (!n)
        return 0;
    // An exactly representable integer is used as is; otherwise the value is truncated toward zero
    // and clamped: 2.9 gives 2, −2.9 gives −2, 1e30 gives the maximum.
    if (auto exact = n->toInt64())
        return *exact;
    double d = std::trunc(n->toDouble());
    // The tests are negated so NaN takes this branch and gives the minimum. The maximum as a
    // double rounds up to 2^63, so the strict test keeps the cast in range.
    if (!(d > static_cast<double>(std::numeric_limits<std::int64_t>::min())))
        return std::numeric_limits<std::int64_t>::min();
    if (!(d < static_cast<double>(std::numeric_limits<std::int64_t>::max())))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(d);
}

bool boolean(const Value* v)
{
    if (!v)
        return false;
    if (const bool* b = v->boolean())
        return *b;
    // A number counts as true when non-zero; text, even "true", counts as false.
    if (const Decimal* n = v->number())
        return !n->isZero();
    return false;
}

std::optional<Date> date(const Dictionary& d, std::string_view key)
{
    const Value* v = d.find(key);
    std::optional<std::string_view> t = v ? v->text() : std::nullopt;
    if (!t)
        return std::nullopt;
    // A value that is not text, or text the formatter rejects, gives no date.
    return DBMetadata::dateFormatter().dateFromString(*t);
}

void encodeOptional(ArchivedObject& archive, const std::string& key, const std::optional<std::string>& value)
{
    if (value)
        archive.encode(key, *value);
}

void encodeOptional(ArchivedObject& archive, const std::string& key, const std::optional<Date>& value)
{
    if (value)
        archive.encode(key, *value);
}

std::optional<std::string> decodeOptionalText(const ArchivedObject& archive, std::string_view key)
{
    const std::string* t = archive.decodeText(key);
    return t ? std::optional<std::string>(*t) : std::nullopt;
}

} // namespace

std::optional<Date> DBMetadataDateFormatter::dateFromString(std::string_view text) const
{
    Scanner s {text};
    // The weekday name is checked only for its form, not against the date.
    if (!s.name(kDays) || !s.literal(", "))
        return std::nullopt;
    auto day = s.number(2);
    if (!day || !s.literal(" "))
        return std::nullopt;
    auto month = s.name(kMonths);
    if (!month || !s.literal(" "))
        return std::nullopt;
    auto year = s.number(4);
    if (!year || !s.literal(" "))
        return std::nullopt;
    auto hour = s.number(2);
    if (!hour || !s.literal(":"))
        return std::nullopt;
    auto minute = s.number(2);
    if (!minute || !s.literal(":"))
        return std::nullopt;
    auto second = s.number(2);
    if (!second || !s.literal(" "))
        return std::nullopt;
    // A "+" or "-" offset is required; "GMT" or "Z" is rejected.
    int sign = s.literal("+") ? 1 : s.literal("-") ? -1 : 0;
    auto zoneHours = s.number(2);
    auto zoneMinutes = zoneHours ? s.number(2) : std::nullopt;
    // Trailing text after the offset is rejected.
    if (sign == 0 || !zoneMinutes || !s.text.empty())
        return std::nullopt;
    unsigned m = *month + 1;
    // The day is checked against the month with leap years, so "29 Feb 2011" is rejected; second
    // 60 is rejected too.
    if (*day < 1 || *day > daysInMonth(*year, m) || *hour > 23 || *minute > 59 || *second > 59 || *zoneHours > 23
        || *zoneMinutes > 59)
        return std::nullopt;
    std::int64_t seconds = daysFromCivil(*year, m, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
    // Subtracting the offset gives UTC: "10:00:00 +0200" is stored as 08:00:00 UTC.
    seconds -= sign * static_cast<std::int64_t>(*zoneHours * 3600 + *zoneMinutes * 60);
    return Date(static_cast<double>(seconds));
}

std::string DBMetadataDateFormatter::stringFromDate(Date date) const
{
    // floor sends a fractional negative time to the earlier second; the fraction is dropped.
    auto seconds = static_cast<std::int64_t>(std::floor(date.secondsSince1970()));
    // Floor division: −1 second gives day −1 and rest 86399, printed "Wed, 31 Dec 1969 23:59:59
    // +0000".
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    std::int64_t rest = seconds - days * 86400;
    // Civil date from days, after Howard Hinnant.
    std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    // C++ % can be negative (−1 % 7 is −1); adding 7 keeps the index in range.
    auto weekday = static_cast<std::size_t>(((days % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
    char buffer[64];
    // Output is always in UTC with "+0000", so a round trip keeps the instant but not the original
    // offset.
    std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04lld %02d:%02d:%02d +0000", kDays[weekday].data(), d,
        kMonths[m - 1].data(), static_cast<long long>(y), static_cast<int>(rest / 3600),
        static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return buffer;
}

const DBMetadataDateFormatter& DBMetadata::dateFormatter()
{
    // One formatter per thread, so no call shares an instance across threads.
    thread_local const DBMetadataDateFormatter formatter;
    return formatter;
}

DBMetadata::DBMetadata(const Dictionary& d)
    : thumbnailExists_(boolean(d.find("thumb_exists")))
    , totalBytes_(integer(d.find("bytes")))
    , lastModifiedDate_(date(d, "modified"))
    , clientMtime_(date(d, "client_mtime"))
    , path_(text(d, "path"))
    , isDirectory_(boolean(d.find("is_dir")))
    , hash_(text(d, "hash"))
    , humanReadableSize_(text(d, "size"))
    , root_(text(d, "root"))
    , icon_(text(d, "icon"))
    , rev_(text(d, "rev"))
    , revision_(integer(d.find("revision")))
    , isDeleted_(boolean(d.find("is_deleted")))
{
    // A "contents" key that is not a list still gives present but empty contents; children that
    // are not dictionaries are skipped.
    if (const Value* contents = d.find("contents")) {
        contents_.emplace();
        if (const List* list = contents->list()) {
            contents_->reserve(list->size());
            for (const Value& child : *list)
                if (const Dictionary* childDictionary = child.dictionary())
                    contents_->emplace_back(*childDictionary);
        }
    }
    // Must run after path_ is set, here and in decode.
    deriveFilename();
}

void DBMetadata::deriveFilename()
{
    filename_.clear();
    if (!path_)
        return;
    std::string_view p = *path_;
    // Trailing slashes are dropped except a lone "/": "/a/b/" gives "b", "/" and "//" give "/",
    // "a" gives "a".
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    auto slash = p.rfind('/');
    filename_ = std::string(slash == std::string_view::npos || p.size() == 1 ? p : p.substr(slash + 1));
}

bool DBMetadata::isEqual(const DBMetadata& other) const noexcept
{
    // Equality goes by rev alone; two objects without a rev are equal only when they are the same
    // object.
    return this == &other || (rev_ && other.rev_ && *rev_ == *other.rev_);
}

ArchivedObject DBMetadata::encode() const
{
    ArchivedObject a("DBMetadata");
    a.encode("thumbnailExists", thumbnailExists_);
    a.encode("totalBytes", totalBytes_);
    encodeOptional(a, "lastModifiedDate", lastModifiedDate_);
    encodeOptional(a, "clientMtime", clientMtime_);
    encodeOptional(a, "path", path_);
    a.encode("isDirectory", isDirectory_);
    // Contents are archived only when present, so absent and empty stay distinct after a round
    // trip.
    if (contents_) {
        ArchiveValue::List children;
        children.reserve(contents_->size());
        for (const DBMetadata& child : *contents_)
            children.emplace_back(child.encode());
        a.encode("contents", std::move(children));
    }
    encodeOptional(a, "hash", hash_);
    encodeOptional(a, "humanReadableSize", humanReadableSize_);
    encodeOptional(a, "root", root_);
    encodeOptional(a, "icon", icon_);
    encodeOptional(a, "rev", rev_);
    a.encode("revision", revision_);
    a.encode("isDeleted", isDeleted_);
    return a;
}

std::optional<DBMetadata> DBMetadata::decode(const ArchivedObject& a)
{
    // An object of another class is rejected.
    if (a.className() != "DBMetadata")
        return std::nullopt;
    DBMetadata m;
    m.thumbnailExists_ = a.decodeBool("thumbnailExists").value_or(false);
    m.totalBytes_ = a.decodeInt64("totalBytes").value_or(0);
    m.lastModifiedDate_ = a.decodeDate("lastModifiedDate");
    m.clientMtime_ = a.decodeDate("clientMtime");
    m.path_ = decodeOptionalText(a, "path");
    m.isDirectory_ = a.decodeBool("isDirectory").value_or(false);
    if (const ArchiveValue::List* children = a.decodeList("contents")) {
        m.contents_.emplace();
        for (const ArchiveValue& child : *children) {
            const ArchivedObject* object = child.object();
            // One child that is not a decodable metadata object fails the whole decode.
            auto decoded = object ? decode(*object) : std::nullopt;
            if (!decoded)
                return std::nullopt;
            m.contents_->push_back(std::move(*decoded));
        }
    }
    m.hash_ = decodeOptionalText(a, "hash");
    m.humanReadableSize_ = decodeOptionalText(a, "humanReadableSize");
    m.root_ = decodeOptionalText(a, "root");
    m.icon_ = decodeOptionalText(a, "icon");
    m.rev_ = decodeOptionalText(a, "rev");
    m.revision_ = a.decodeInt64("revision").value_or(0);
    m.isDeleted_ = a.decodeBool("isDeleted").value_or(false);
    // The filename is never archived; it is derived again from the decoded path.
    m.deriveFilename();
    return m;
}

DBQuota::DBQuota(const Dictionary& d)
    : normal_(integer(d.find("normal")))
    , shared_(integer(d.find("shared")))
    , total_(integer(d.find("quota")))
{
}

ArchivedObject DBQuota::encode() const
{
    ArchivedObject a("DBQuota");
    a.encode("normalConsumedBytes", normal_);
    a.encode("sharedConsumedBytes", shared_);
    a.encode("totalBytes", total_);
    return a;
}

DBQuota DBQuota::decode(const ArchivedObject& a)
{
    // A missing key decodes as 0.
    return DBQuota(a.decodeInt64("normalConsumedBytes").value_or(0), a.decodeInt64("sharedConsumedBytes").value_or(0),
        a.decodeInt64("totalBytes").value_or(0));
}

DBAccountInfo::DBAccountInfo(Dictionary dictionary)
    : original_(std::move(dictionary))
    , country_(text(original_, "country"))
    , displayName_(text(original_, "display_name"))
    , userId_(text(original_, "uid"))
    , referralLink_(text(original_, "referral_link"))
{
    // Quota is set only when "quota_info" is a dictionary.
    if (const Value* quota = original_.find("quota_info"); quota && quota->dictionary())
        quota_.emplace(*quota->dictionary());
}

ArchivedObject DBAccountInfo::encode() const
{
    ArchivedObject a("DBAccountInfo");
    // The whole original dictionary is archived, so fields with no accessor survive the round
    // trip.
    a.encode("original", detail::archiveValue(Value(original_)));
    return a;
}

DBAccountInfo DBAccountInfo::decode(const ArchivedObject& a)
{
    // The archived original dictionary is tried first. If it is missing or unconvertible, the
    // separate per-field keys below are read instead.
    if (const ArchiveValue* original = a.valueForKey("original")) {
        if (auto value = detail::valueFromArchive(*original); value && value->dictionary())
            return DBAccountInfo(*value->dictionary());
    }
    Dictionary d;
    auto copyText = [&](std::string_view from, const char* to) {
        if (const std::string* t = a.decodeText(from))
            d.set(to, *t);
    };
    copyText("country", "country");
    copyText("displayName", "display_name");
    copyText("referralLink", "referral_link");
    if (const ArchivedObject* quota = a.decodeObject("quota")) {
        DBQuota q = DBQuota::decode(*quota);
        // The quota is rebuilt in the service's JSON shape, so the constructor reads it as it
        // would a service reply.
        d.set("quota_info",
            Dictionary {
                {"normal", q.normalConsumedBytes()}, {"shared", q.sharedConsumedBytes()}, {"quota", q.totalBytes()}});
    }
    if (const std::string* uid = a.decodeText("userId")) {
        std::int64_t number = 0;
        // The uid is kept only when the whole text is a decimal 64-bit integer: "12345" becomes
        // 12345, "12a" is dropped.
        auto [end, ec] = std::from_chars(uid->data(), uid->data() + uid->size(), number);
        if (ec == std::errc() && end == uid->data() + uid->size())
            d.set("uid", number);
    }
    copyText("email", "email");
    return DBAccountInfo(std::move(d));
}

std::optional<DBDeltaEntry> DBDeltaEntry::fromList(const List& entry)
{
    // An entry must be a two-element list: the path as text, then metadata or null.
    if (entry.size() != 2 || !entry[0].text())
        return std::nullopt;
    std::optional<DBMetadata> metadata;
    if (const Dictionary* d = entry[1].dictionary())
        metadata.emplace(*d);
    else if (!entry[1].isNull())
        return std::nullopt;
    return DBDeltaEntry(std::string(*entry[0].text()), std::move(metadata));
}

bool DBDeltaEntry::isEqualToDeltaEntry(const DBDeltaEntry& other) const noexcept
{
    if (this == &other)
        return true;
    // Paths are compared first; metadata is looked at only when they match.
    if (lowercasePath_ != other.lowercasePath_)
        return false;
    // Two entries without metadata are equal; an entry with metadata never equals one without.
    if (!metadata_ || !other.metadata_)
        return !metadata_ && !other.metadata_;
    return metadata_->isEqual(*other.metadata_);
}

ArchivedObject DBDeltaEntry::encode() const
{
    ArchivedObject a("DBDeltaEntry");
    a.encode("lowercasePath", lowercasePath_);
    // Absent metadata is left out of the archive and decodes back as absent.
    if (metadata_)
        a.encode("metadata", metadata_->encode());
    return a;
}

std::optional<DBDeltaEntry> DBDeltaEntry::decode(const ArchivedObject& a)
{
    const std::string* path = a.decodeText("lowercasePath");
    if (!path)
        return std::nullopt;
    std::optional<DBMetadata> metadata;
    if (const ArchivedObject* m = a.decodeObject("metadata")) {
        metadata = DBMetadata::decode(*m);
        // A metadata key that is present but undecodable fails the whole entry rather than
        // dropping the metadata.
        if (!metadata)
            return std::nullopt;
    }
    return DBDeltaEntry(*path, std::move(metadata));
}

} // namespace vemo
