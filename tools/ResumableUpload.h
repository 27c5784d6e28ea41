#pragma once

#include "vemo/core/Error.h"
#include "vemo/dropbox/DBRestClient.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vemo {

// A chunked upload of one local file to FOLDER/NAME that survives an interruption. After each
// chunk the service acknowledges, the upload id, the offset and the source's identity (device,
// inode, size, modification time) go into a small state file under
// $XDG_STATE_HOME/vemo/uploads/; the same upload started again before the service lets it expire
// resumes at that offset. The state file is removed after the commit. A source that is not the
// same file any more starts over; one that changes during the upload is not committed.
//
// When the service holds more of the upload than was acknowledged (an answer lost with its
// connection), its "offset out of alignment" answer tells where it stands, and the upload goes on
// from there.
class ResumableUpload {
public:
    struct Target {
        std::string folder; // Dropbox folder
        std::string name;
        std::optional<std::string> parentRev;
        // Replace a file already at the destination (its current revision becomes the parent).
        bool overwrite = false;
    };
    // How it ended: the metadata of the file made, or the failure (with a local file problem told
    // apart from one of the service or the network).
    struct Outcome {
        std::optional<DBMetadata> metadata;
        std::optional<Error> error;
        std::string message;
        bool localProblem = false;
    };

    ResumableUpload(DBRestClient& client, std::string userId, std::string source, Target target);

    // Takes over the chunk, commit and metadata callbacks of the delegate.
    void install(DBRestClientDelegate& delegate);
    // Starts (or resumes) the upload; `finished` is called once at its end.
    void start(std::function<void(double fraction)> progress, std::function<void(const Outcome&)> finished);

    // The state file of this upload.
    const std::string& stateFile() const noexcept { return stateFile_; }

private:
    struct Identity {
        std::int64_t device = 0, inode = 0, size = 0, modified = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    static std::optional<Identity> identify(const std::string& path);
    void loadState();
    void saveState() const;
    void removeState() const;

    void nextChunk();
    void chunkUploaded(const std::string& uploadId, std::uint64_t newOffset, const std::optional<Date>& expires);
    void chunkFailed(const Error& error);
    void commit();
    void commitNow();
    void end(Outcome outcome);
    void fail(std::string message, std::optional<Error> error = std::nullopt, bool local = false);

    DBRestClient& client_;
    std::string source_;
    Target target_;
    std::string destination_;
    std::string stateFile_;
    std::optional<Identity> identity_;
    std::optional<std::string> uploadId_;
    std::uint64_t offset_ = 0;
    double expires_ = 0; // seconds since 1970
    bool resumed_ = false;
    int realignments_ = 0;
    std::function<void(double)> progress_;
    std::function<void(const Outcome&)> finished_;
};

} // namespace vemo
