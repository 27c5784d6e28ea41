/*
 * Uploads a file in chunks through the REST client and keeps a state file, so that a rerun can go
 * on from the last byte the service acknowledged. start records the file's identity (device,
 * inode, size, modification time), takes over a matching saved state, then either commits at once
 * or posts the first chunk. The callbacks set by install route each answer: an acknowledged chunk
 * saves the state and posts the next one until the offset reaches the size, then commit checks the
 * file is unchanged, looks up the destination's revision if needed, and commits the upload id. end
 * reports the outcome to finished_ at most once.
 */
#include "ResumableUpload.h"

#include "vemo/core/EventLoop.h"
#include "vemo/json/DBJsonConversions.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/SHA1.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace vemo {
namespace {

// An upload the service is about to let expire is not worth resuming.
constexpr double kExpiryMargin = 60;
// "Out of alignment" answers followed in a row before the upload gives up.
constexpr int kMaximumRealignments = 3;

// Lower-case hex, high nibble first, two digits per byte: a byte of 0xA3 gives "a3".
std::string hex(const SHA1Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// When realpath fails, for example on a missing file, the path is kept as given, so a key can
// still be formed.
std::string absolutePath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Gives -1 when the key is missing, not a number, or not representable as a 64-bit integer;
// callers treat any negative value as unusable.
std::int64_t integer(const Dictionary& d, std::string_view key)
{
    const Value* value = d.find(key);
    return value && value->number() ? value->number()->toInt64().value_or(-1) : -1;
}

std::string text(const Dictionary& d, std::string_view key)
{
    const Value* value = d.find(key);
    return value && value->text() ? std::string(*value->text()) : std::string();
}

} // namespace

// The destination gets exactly one slash between folder and name: folder "/Photos" and name
// "a.jpg" give "/Photos/a.jpg", and folder "/" gives "/a.jpg".
ResumableUpload::ResumableUpload(DBRestClient& client, std::string userId, std::string source, Target target)
    : client_(client)
    , source_(std::move(source))
    , target_(std::move(target))
    , destination_((target_.folder.ends_with('/') ? target_.folder : target_.folder + "/") + target_.name)
{
    // The same user, resolved source path and destination always hash to the same state file, so a
    // rerun of the same command finds the state of its earlier run.
    std::string key = userId + "\n" + absolutePath(source_) + "\n" + destination_;
    stateFile_ = xdgDirectory("XDG_STATE_HOME", ".local/state") + "/vemo/uploads/" + hex(sha1(key)) + ".json";
}

// Only regular files count; the modification time is in nanoseconds, so 2 s plus 5 ns gives
// 2000000005.
std::optional<ResumableUpload::Identity> ResumableUpload::identify(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return Identity {static_cast<std::int64_t>(status.st_dev), static_cast<std::int64_t>(status.st_ino),
        static_cast<std::int64_t>(status.st_size),
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

void ResumableUpload::install(DBRestClientDelegate& d)
{
    d.uploadedFileChunk = [this](DBRestClient&, const std::string& id, std::uint64_t newOffset, const std::string&,
                              const std::optional<Date>& expires) { chunkUploaded(id, newOffset, expires); };
    d.uploadFileChunkFailedWithError = [this](DBRestClient&, const Error& e) { chunkFailed(e); };
    // Progress inside a chunk counts the chunk's share of the file: size 1000, offset 800 and a
    // chunk of min(kChunkSize, 200) = 200 bytes at fraction 0.5 report (800 + 100) / 1000 = 0.9.
    d.uploadFileChunkProgress
        = [this](DBRestClient&, double fraction, const std::string&, std::uint64_t offset, const std::string&) {
              auto size = static_cast<std::uint64_t>(identity_->size);
              if (progress_ && size > 0) {
                  double chunk = static_cast<double>(std::min<std::uint64_t>(DBRestClient::kChunkSize, size - offset));
                  progress_((static_cast<double>(offset) + fraction * chunk) / static_cast<double>(size));
              }
          };
    // The state is removed before the outcome is reported, so a finished upload is never resumed.
    d.uploadedFileFromUploadId = [this](DBRestClient&, const std::string&, const std::string&, const DBMetadata& m) {
        removeState();
        end({.metadata = m, .error = {}, .message = {}, .localProblem = false});
    };
    d.uploadFromUploadIdFailedWithError = [this](DBRestClient&, const Error& e) {
        fail("the commit failed; run the same command again to retry it", e);
    };
    // With --overwrite, the revision now at the destination is the one the commit replaces.
    d.loadedMetadata = [this](DBRestClient&, const DBMetadata& m) {
        if (!m.isDeleted() && !m.isDirectory() && m.rev())
            target_.parentRev = m.rev();
        commitNow();
    };
    d.metadataUnchangedAtPath = [this](DBRestClient&, const std::string&) { commitNow(); };
    // A 404 from the client means nothing is at the destination yet, so the commit goes ahead
    // without a parent revision.
    d.loadMetadataFailedWithError = [this](DBRestClient&, const Error& e) {
        if (e.domain() == DBClientErrorDomain && e.code() == 404)
            return commitNow();
        fail("could not look up " + destination_, e);
    };
}

void ResumableUpload::start(std::function<void(double)> progress, std::function<void(const Outcome&)> finished)
{
    progress_ = std::move(progress);
    finished_ = std::move(finished);
    // The identity must be known before loadState, which compares the saved state against it.
    identity_ = identify(source_);
    if (!identity_)
        return fail(source_ + " is not a readable file", std::nullopt, true);
    loadState();
    // A saved upload that already holds every byte goes straight to the commit.
    if (uploadId_ && offset_ == static_cast<std::uint64_t>(identity_->size))
        return commit();
    nextChunk();
}

void ResumableUpload::loadState()
{
    auto bytes = readFile(stateFile_);
    if (!bytes)
        return;
    auto value = JSONValue(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    const Dictionary* state = value ? value->dictionary() : nullptr;
    Identity recorded;
    if (state) {
        recorded = {
            integer(*state, "device"), integer(*state, "inode"), integer(*state, "size"), integer(*state, "modified")};
    }
    double expires = state ? static_cast<double>(integer(*state, "expires")) : 0;
    std::int64_t offset = state ? integer(*state, "offset") : -1;
    // Missing fields read as -1 or empty and fail these checks; any state that is unparsable,
    // belongs to another file version or destination, or expires within kExpiryMargin seconds is
    // deleted and the upload starts fresh.
    bool usable = state && recorded == *identity_ && text(*state, "destination") == destination_
        && !text(*state, "upload_id").empty() && offset >= 0 && offset <= identity_->size
        && expires > Date::now().secondsSince1970() + kExpiryMargin;
    if (!usable) {
        removeState();
        return;
    }
    uploadId_ = text(*state, "upload_id");
    offset_ = static_cast<std::uint64_t>(offset);
    expires_ = expires;
    // Marks the upload as resumed, so that a 404 on a chunk starts over instead of failing.
    resumed_ = true;
}

void ResumableUpload::saveState() const
{
    Dictionary state {{"upload_id", uploadId_.value_or("")}, {"offset", offset_},
        {"expires", static_cast<std::int64_t>(expires_)}, {"source", absolutePath(source_)},
        {"destination", destination_}, {"device", identity_->device}, {"inode", identity_->inode},
        {"size", identity_->size}, {"modified", identity_->modified}};
    std::string folder = stateFile_.substr(0, stateFile_.rfind('/'));
    // Failing to save only prints a warning; the upload itself carries on.
    if (!createDirectory(folder, true, 0700) || !writeFileAtomically(stateFile_, *JSONRepresentation(state), 0600))
        std::fprintf(
            stderr, "vemo-dropbox: cannot keep the upload's state in %s; it cannot be resumed\n", stateFile_.c_str());
}

void ResumableUpload::removeState() const
{
    (void)removeItem(stateFile_);
}

void ResumableUpload::nextChunk()
{
    // From the loop, once the request that called back has ended and let go of its chunk, so
    // that one chunk at a time is held.
    EventLoop::current().post([this] { client_.uploadFileChunk(uploadId_, offset_, source_); });
}

void ResumableUpload::chunkUploaded(
    const std::string& uploadId, std::uint64_t newOffset, const std::optional<Date>& expires)
{
    auto size = static_cast<std::uint64_t>(identity_->size);
    // Rejects an acknowledgement for another upload id, an empty id, an offset past the end, or
    // one that does not advance while bytes remain. An empty file passes: offset 0 of size 0 is
    // accepted and leads straight to the commit.
    if ((uploadId_ && uploadId != *uploadId_) || uploadId.empty() || newOffset > size
        || (newOffset <= offset_ && offset_ < size))
        return fail("the service acknowledged byte " + std::to_string(newOffset) + " of upload '" + uploadId
            + "' after byte " + std::to_string(offset_) + " of a file of " + std::to_string(size) + " bytes");
    uploadId_ = uploadId;
    offset_ = newOffset;
    // Any acknowledged chunk resets the count of consecutive realignments.
    realignments_ = 0;
    // Without a readable expiry the service's usual day is assumed.
    expires_ = expires ? expires->secondsSince1970() : Date::now().secondsSince1970() + 86400;
    saveState();
    if (progress_ && size > 0)
        progress_(static_cast<double>(offset_) / static_cast<double>(size));
    if (offset_ == size)
        return commit();
    nextChunk();
}

void ResumableUpload::chunkFailed(const Error& error)
{
    auto size = static_cast<std::uint64_t>(identity_->size);
    bool service = error.domain() == DBClientErrorDomain;
    // The service holds another length of this upload than acknowledged: go on from there.
    std::int64_t held = integer(error.userInfo(), "offset");
    // The counter is raised only when every earlier condition holds, so only genuine offset
    // corrections count against kMaximumRealignments.
    if (service && error.code() == 400 && uploadId_ && text(error.userInfo(), "upload_id") == *uploadId_ && held >= 0
        && static_cast<std::uint64_t>(held) <= size && static_cast<std::uint64_t>(held) != offset_
        && ++realignments_ <= kMaximumRealignments) {
        offset_ = static_cast<std::uint64_t>(held);
        saveState();
        return offset_ == size ? commit() : nextChunk();
    }
    // A resumed upload the service no longer knows starts over.
    if (service && error.code() == 404 && resumed_) {
        std::fprintf(stderr, "vemo-dropbox: the service no longer holds the interrupted upload; starting over\n");
        // Dropping the state, id and offset makes the next chunk open a new upload at byte 0;
        // clearing resumed_ makes a second 404 fail instead of looping.
        removeState();
        resumed_ = false;
        uploadId_.reset();
        offset_ = 0;
        return nextChunk();
    }
    // An unreadable source is a local problem, and the message then offers no resume hint.
    bool local = service && error.code() == DBClientErrorSourceUnreadable;
    std::string message = local ? "cannot read " + source_ : "a chunk failed";
    if (uploadId_ && !local)
        message += "; run the same command again to resume at byte " + std::to_string(offset_);
    fail(message, error, local);
}

void ResumableUpload::commit()
{
    // The bytes sent must all be of the file as it was when the upload began.
    if (identify(source_) != identity_) {
        // The bytes already sent no longer match the file, so the state is discarded rather than
        // left for a resume.
        removeState();
        return fail(source_ + " changed while it was uploaded; nothing was stored", std::nullopt, true);
    }
    // With overwrite and no known revision, the metadata lookup comes first; its callbacks then
    // call commitNow.
    if (target_.overwrite && !target_.parentRev)
        return client_.loadMetadata(destination_);
    commitNow();
}

void ResumableUpload::commitNow()
{
    // uploadId_ is set on every path that reaches here: by a loaded state, an acknowledged chunk,
    // or a realignment.
    client_.uploadFileFromUploadId(target_.name, target_.folder, target_.parentRev, *uploadId_);
}

void ResumableUpload::fail(std::string message, std::optional<Error> error, bool local)
{
    end({.metadata = {}, .error = std::move(error), .message = std::move(message), .localProblem = local});
}

void ResumableUpload::end(Outcome outcome)
{
    // Exchanging empties finished_, so callbacks that fail after the end report nothing further.
    if (auto finished = std::exchange(finished_, {}))
        finished(outcome);
}

} // namespace vemo
