// vemo-dropbox: the Dropbox client library from a terminal. Works on the shared session: the
// linked users' tokens are in the keychain, "DropboxLinked" in the settings store, as for Vemo.
//
//   vemo-dropbox [options] COMMAND [ARGS]     (see kUsage)
//
// Exit status: 0 success, 1 the service or the transport failed, 2 usage error, 3 local file
// error, 4 no user linked.

#include "Interruption.h"
#include "ResumableUpload.h"
#include "VemoBundle.h"
#include "vemo/core/NotificationCenter.h"
#include "vemo/core/RunLoop.h"
#include "vemo/dropbox/DBAuthHelperOSX.h"
#include "vemo/dropbox/DBRestClient.h"
#include "vemo/dropbox/DBSession.h"
#include "vemo/json/DBJsonConversions.h"
#include "vemo/platform/Application.h"
#include "vemo/platform/Bundle.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/ServerTrust.h"
#include "vemo/platform/URLError.h"
#include "vemo/platform/Workspace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vemo;

namespace {

// Printed whole by main for --help and after every usage error; the command names it lists are the
// ones parseOptions accepts in kCommands.
constexpr const char* kUsage
    = "usage: vemo-dropbox [--app-key K --app-secret S] [--root dropbox|sandbox] [--user UID]\n"
      "                    [--api-host H --content-host H --web-host H] [--anchors PEMFILE] [--json]\n"
      "                    COMMAND [ARGS]\n"
      "\n"
      "commands:\n"
      "  link [--no-browser]          link a user: opens the authorisation page (or only prints its\n"
      "                               address), then press Enter once access is allowed\n"
      "  account                      the linked user's name, country and quota\n"
      "  ls [PATH]                    a folder's entries (or a file's metadata)\n"
      "  get REMOTE [LOCAL] [--rev R] [--progress]   download a file (streamed to disk)\n"
      "  put LOCAL [REMOTE_FOLDER] [--name NAME] [--parent-rev R | --overwrite] [--chunked | --single]\n"
      "      [--progress]             upload a file: in one request up to 150 MiB, in chunks of\n"
      "                               2 MiB above that (or with --chunked; --single: one request\n"
      "                               whatever the size); an interrupted chunked upload resumes\n"
      "                               when the same command runs again\n"
      "  thumb REMOTE LOCAL [--size S]               download a thumbnail\n"
      "  mkdir PATH | rm PATH | mv FROM TO | cp FROM TO | cp --ref REF TO\n"
      "  copyref PATH                 a copy reference to the file\n"
      "  search FOLDER WORD           files under FOLDER whose names hold WORD\n"
      "  share PATH [--long]          a share link (short unless --long)\n"
      "  media PATH                   a streaming link\n"
      "  revisions PATH [--limit N]   the file's revisions, newest first\n"
      "  restore PATH REV             restore the file to revision REV\n"
      "  delta [CURSOR]               the changes since CURSOR (everything without one)\n"
      "  unlink [--all]               forget the user's tokens (every user's with --all)\n"
      "\n"
      "The app key and secret may also come from VEMO_DROPBOX_APP_KEY and VEMO_DROPBOX_APP_SECRET.\n"
      "--anchors trusts exactly the certificates of PEMFILE instead of the pinned roots.\n"
      "Exit status: 0 success, 1 service or transport failure, 2 usage, 3 local file, 4 not linked.\n";

// Thrown by parsing and anywhere in Tool; it has no std::exception base, so main catches it
// separately, prints the message followed by kUsage and exits with 2.
struct UsageError {
    std::string message;
};

// Filled only by parseOptions; each optional field stays unset unless its option was given, and
// run() applies a host or anchors only when set.
struct Options {
    std::optional<std::string> appKey, appSecret, user, apiHost, contentHost, webHost, anchors;
    std::string root = "dropbox";
    bool json = false;
    bool progress = false;
    std::string command;
    std::vector<std::string> arguments;
    // Keys are the option text with its leading "--"; switches store an empty string, so presence
    // is what counts, and a repeated option keeps its last value.
    std::map<std::string, std::string> flags; // --rev, --size, --limit, --ref, --long, --all, --no-browser
};

// One pass over argv: options may come before or after the command, the first word that is not an
// option becomes the command, and later words are its arguments in order; --help and --version
// never get here because main handles them first.
Options parseOptions(int argc, char** argv)
{
    Options o;
    // Takes the next argv entry as the value and advances i past it, so the loop does not read it
    // again; the value may itself start with "--" (as in "--name --x"), and at the last position
    // it throws, for example "--user needs a value".
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc)
            throw UsageError {std::string(argv[i]) + " needs a value"};
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--app-key")
            o.appKey = value(i);
        else if (a == "--app-secret")
            o.appSecret = value(i);
        else if (a == "--root")
            o.root = value(i);
        else if (a == "--user")
            o.user = value(i);
        else if (a == "--api-host")
            o.apiHost = value(i);
        else if (a == "--content-host")
            o.contentHost = value(i);
        else if (a == "--web-host")
            o.webHost = value(i);
        else if (a == "--anchors")
            o.anchors = value(i);
        else if (a == "--json")
            o.json = true;
        else if (a == "--progress")
            o.progress = true;
        else if (a == "--rev" || a == "--size" || a == "--limit" || a == "--ref" || a == "--name"
            || a == "--parent-rev")
            o.flags[a] = value(i);
        else if (a == "--long" || a == "--all" || a == "--overwrite" || a == "--chunked" || a == "--single"
            || a == "--no-browser")
            o.flags[a] = "";
        else if (a.starts_with("--"))
            throw UsageError {"unknown option " + a};
        else if (o.command.empty())
            o.command = a;
        else
            o.arguments.push_back(a);
    }
    // Checked after the loop so that --root may appear anywhere on the command line.
    if (o.root != "dropbox" && o.root != "sandbox")
        throw UsageError {"--root is dropbox or sandbox"};
    if (o.command.empty())
        throw UsageError {"no command"};
    // run() handles link and unlink itself and start() handles the rest; a name accepted here that
    // start() lacks would throw there instead.
    static const std::vector<std::string> kCommands {"account", "ls", "get", "put", "thumb", "mkdir", "rm", "mv", "cp",
        "copyref", "search", "share", "media", "revisions", "restore", "delta", "unlink", "link"};
    if (std::find(kCommands.begin(), kCommands.end(), o.command) == kCommands.end())
        throw UsageError {"unknown command " + o.command};
    return o;
}

// A value given on the command line wins even when it is empty; an unset variable yields an empty
// string, which run() rejects.
std::string orEnvironment(const std::optional<std::string>& given, const char* variable)
{
    if (given)
        return *given;
    const char* value = std::getenv(variable);
    return value ? value : "";
}

// The outcome of the one operation a run makes.
struct Outcome {
    // Set only through finish(); waitForOutcome's loop stops once done is true, and status becomes
    // the exit status.
    bool done = false;
    int status = 0;
};

// The --json form of an entry: a missing path or size becomes an empty string, and the "rev" key
// is left out when there is no revision, so readers must test for its presence.
Dictionary describe(const DBMetadata& m)
{
    Dictionary d;
    d.set("path", m.path().value_or(""));
    d.set("is_dir", m.isDirectory());
    d.set("bytes", m.totalBytes());
    d.set("size", m.humanReadableSize().value_or(""));
    if (m.rev())
        d.set("rev", *m.rev());
    return d;
}

// One run of the tool: run() prepares the session, then either links, unlinks, or creates a
// client, installs delegate(), issues one request in start() and waits; every success or failure
// callback ends in finish(), which stops the wait.
class Tool {
public:
    explicit Tool(Options options)
        : o_(std::move(options))
    {
    }

    // Everything before the request is synchronous and can return an exit status directly; only
    // the request itself goes through the run loop.
    int run()
    {
        // An interruption ends the run the orderly way: the client cancels what is in flight,
        // which removes a download's temporary file; a chunked upload keeps its state to resume.
        Subscription interruption = onInterruption([this](int signal) {
            // client_ is still null during link or before the client exists, so only a running
            // request is cancelled.
            if (client_)
                client_->cancelAllRequests();
            if (progressShown_)
                std::cerr << "\n";
            std::cerr << "vemo-dropbox: interrupted"
                      << (upload_ ? "; run the same command again to resume the upload" : "") << "\n";
            // The shell's convention for a death by signal, for example SIGINT (2) gives 130.
            finish(128 + signal);
        });
        std::string key = orEnvironment(o_.appKey, "VEMO_DROPBOX_APP_KEY");
        std::string secret = orEnvironment(o_.appSecret, "VEMO_DROPBOX_APP_SECRET");
        if (key.empty() || secret.empty())
            throw UsageError {"the app key and secret are needed (--app-key/--app-secret or VEMO_DROPBOX_APP_KEY/...)"};
        // The root string has already been checked by parseOptions to be dropbox or sandbox.
        session_ = std::make_shared<DBSession>(key, secret, o_.root);
        DBSession::setSharedSession(session_);
        // Each setter reports a malformed host by returning false; the first failure
        // short-circuits the rest and becomes a usage error.
        if ((o_.apiHost && !session_->setAPIHost(*o_.apiHost))
            || (o_.contentHost && !session_->setContentHost(*o_.contentHost))
            || (o_.webHost && !session_->setWebHost(*o_.webHost)))
            throw UsageError {"a host is a name with an optional :port"};
        // Both an unreadable file and one without any certificate end the run with the local-file
        // status 3, before any request is made.
        if (o_.anchors) {
            auto anchors = certificatesFromPEMFile(*o_.anchors);
            if (!anchors || anchors->empty()) {
                std::cerr << "vemo-dropbox: no certificates in " << *o_.anchors << "\n";
                return 3;
            }
            session_->setAnchorCertificates(*anchors);
        }
        // Checked before the linked test below, since linking is how a user gets linked in the
        // first place.
        if (o_.command == "link")
            return link();
        if (!session_->isLinked()) {
            std::cerr << "vemo-dropbox: no user is linked\n";
            return 4;
        }
        // Handled before the --user check that follows, so an unknown --user goes straight to
        // unlinkUserId; value_or evaluates userIds().front() even when --user is given.
        if (o_.command == "unlink") {
            if (o_.flags.count("--all"))
                session_->unlinkAll();
            else
                session_->unlinkUserId(o_.user.value_or(session_->userIds().front()));
            return 0;
        }
        // A --user without stored credentials is refused with status 4 rather than sending
        // requests with no tokens.
        if (o_.user && !session_->credentialStoreForUserId(*o_.user)) {
            std::cerr << "vemo-dropbox: user " << *o_.user << " is not linked\n";
            return 4;
        }
        // The delegate is installed before start() so that no callback can arrive without it;
        // put() may replace it for a chunked upload.
        client_ = o_.user ? DBRestClient::create(session_, *o_.user) : DBRestClient::create(session_);
        client_->setDelegate(delegate());
        start();
        return waitForOutcome();
    }

private:
    // Missing arguments surface here lazily, from start(); the exception leaves run() and main
    // turns it into status 2.
    const std::string& arg(std::size_t i) const
    {
        if (i >= o_.arguments.size())
            throw UsageError {o_.command + ": missing argument"};
        return o_.arguments[i];
    }
    // Switches yield an empty string, so `!flag(...)` tests presence, never the text.
    std::optional<std::string> flag(const std::string& name) const
    {
        auto found = o_.flags.find(name);
        return found == o_.flags.end() ? std::nullopt : std::optional(found->second);
    }

    // Runs the loop until the operation has reported; the connections' idle timeouts end a
    // transfer that stalls.
    int waitForOutcome()
    {
        // Duration::max sets no overall deadline; a false result means the loop stopped without
        // any callback having called finish().
        if (!RunLoop::current().runUntil([this] { return outcome_.done; }, EventLoop::Duration::max())) {
            std::cerr << "vemo-dropbox: the event loop ended before the operation did\n";
            return 1;
        }
        return outcome_.status;
    }

    // Issues exactly one request; each branch evaluates its arguments before the call, so a
    // missing argument throws before anything is sent.
    void start()
    {
        const auto& c = o_.command;
        auto& cl = *client_;
        if (c == "account")
            cl.loadAccountInfo();
        else if (c == "ls")
            cl.loadMetadata(o_.arguments.empty() ? "/" : arg(0));
        else if (c == "get") {
            // The default local name is REMOTE after its last '/': "/docs/a.pdf" gives "a.pdf";
            // without a slash, rfind yields npos, npos + 1 wraps to 0, and the whole name is used.
            std::string local = o_.arguments.size() > 1 ? arg(1) : arg(0).substr(arg(0).rfind('/') + 1);
            cl.loadFile(arg(0), flag("--rev"), local);
        } else if (c == "put")
            put();
        else if (c == "thumb")
            cl.loadThumbnail(arg(0), flag("--size"), arg(1));
        else if (c == "mkdir")
            cl.createFolder(arg(0));
        else if (c == "rm")
            cl.deletePath(arg(0));
        else if (c == "mv")
            cl.moveFrom(arg(0), arg(1));
        else if (c == "cp" && flag("--ref"))
            cl.copyFromRef(*flag("--ref"), arg(0));
        else if (c == "cp")
            cl.copyFrom(arg(0), arg(1));
        else if (c == "copyref")
            cl.createCopyRef(arg(0));
        else if (c == "search")
            cl.searchPath(arg(0), arg(1));
        else if (c == "share")
            cl.loadSharableLinkForFile(arg(0), !flag("--long"));
        else if (c == "media")
            cl.loadStreamableURLForFile(arg(0));
        else if (c == "revisions")
            cl.loadRevisionsForFile(arg(0), count("--limit", 10));
        else if (c == "restore")
            cl.restoreFile(arg(0), arg(1));
        else if (c == "delta")
            cl.loadDelta(o_.arguments.empty() ? std::nullopt : std::optional(arg(0)));
        else
            throw UsageError {"unknown command " + c};
    }
    // The value of a count option (a positive whole number), or `fallback` without the option.
    long count(const std::string& name, long fallback) const
    {
        // Absent option gives the fallback, for example 10 revisions.
        auto text = flag(name);
        if (!text)
            return fallback;
        long value = 0;
        // from_chars rejects a leading '+' or space and reports overflow as an error; the end
        // check rejects trailing text such as "10x", and value <= 0 rejects "0" and negatives.
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (error != std::errc() || end != text->data() + text->size() || value <= 0)
            throw UsageError {name + " takes a positive whole number, not \"" + *text + "\""};
        return value;
    }

    // put LOCAL [REMOTE_FOLDER]: one request up to kSingleUploadLimit bytes, chunks above.
    static constexpr std::uint64_t kSingleUploadLimit = 150ull << 20;
    void put()
    {
        const std::string& local = arg(0);
        // The remote folder defaults to "/" and gets a leading '/' when it lacks one: "docs"
        // becomes "/docs".
        std::string folder = o_.arguments.size() > 1 ? arg(1) : "/";
        if (!folder.starts_with('/'))
            folder.insert(0, "/");
        // The default remote name is the last component of LOCAL, found the same way as in get.
        std::string name = flag("--name").value_or(local.substr(local.rfind('/') + 1));
        auto parentRev = flag("--parent-rev");
        bool overwrite = flag("--overwrite").has_value();
        if (overwrite && parentRev)
            throw UsageError {"put: --overwrite and --parent-rev exclude each other"};
        if (name.empty() || name.find('/') != std::string::npos)
            throw UsageError {"put: the name is a file name without \"/\""};
        // When the local file's attributes cannot be read, no size is known and the single-request
        // branch is taken (unless --chunked), so the client's upload reports the failure.
        auto attributes = attributesOfItem(local);
        if (flag("--chunked") && flag("--single"))
            throw UsageError {"put: --chunked and --single exclude each other"};
        // --single always means one request and --chunked always means chunks; otherwise chunks
        // are used only when the size is known and above the limit. For example, 200 MiB is
        // chunked, 10 MiB is not.
        if (flag("--single") || (!flag("--chunked") && !(attributes && attributes->size > kSingleUploadLimit))) {
            // Three ways of calling uploadFile: with the parent revision, with an "overwrite"
            // parameter, or with no parent revision.
            if (parentRev)
                client_->uploadFile(name, folder, parentRev, local);
            else if (overwrite)
                client_->uploadFile(name, folder, local, Dictionary {{"overwrite", "true"}});
            else
                client_->uploadFile(name, folder, std::nullopt, local);
            return;
        }
        // Its presence also switches the interruption message to the resume hint; the client's
        // user id, or an empty string when it reports none, goes along with the target.
        upload_ = std::make_unique<ResumableUpload>(*client_, client_->userId().value_or(""), local,
            ResumableUpload::Target {folder, name, parentRev, overwrite});
        // A fresh copy of the tool's handlers receives the upload's own handlers and then replaces
        // the client's delegate, so what install() sets takes effect for the requests that follow.
        auto d = delegate();
        upload_->install(d);
        client_->setDelegate(std::move(d));
        // The outcome handler prints the message on every failure; a remote or transport error
        // goes through report(), a local error prints its description and gives 3, and no error at
        // all gives 3 or 1 according to localProblem.
        upload_->start([this](double fraction) { progress(fraction); },
            [this](const ResumableUpload::Outcome& outcome) {
                if (outcome.metadata)
                    return uploaded(*outcome.metadata);
                std::cerr << "vemo-dropbox: " << outcome.message << "\n";
                if (outcome.error && !outcome.localProblem)
                    return fail(*outcome.error);
                if (outcome.error)
                    std::cerr << "vemo-dropbox: " << outcome.error->localizedDescription() << "\n";
                finish(outcome.localProblem ? 3 : 1);
            });
    }
    // Shared by the single-request callback and the chunked outcome; progress(1) draws the final
    // bar and its line end before the result is printed.
    void uploaded(const DBMetadata& m)
    {
        progress(1);
        print(describe(m), m.path().value_or("") + "\n");
        finish(0);
    }

    // Overwrites any earlier outcome; waitForOutcome returns at the first one it sees.
    void finish(int status) { outcome_ = {true, status}; }
    void fail(const Error& e) { finish(report(e)); }
    // Prints the failure; gives the exit status it calls for.
    static int report(const Error& e)
    {
        std::string text;
        // The service's message is used only when the "error" entry holds text.
        if (const Value* v = e.userInfo().find("error"); v && v->text())
            text = *v->text();
        if (e.domain() == DBClientErrorDomain && e.code() < 1000) {
            std::cerr << "vemo-dropbox: HTTP " << e.code() << (text.empty() ? "" : ": " + text) << "\n";
            return 1;
        }
        bool transport = e.domain() == kURLErrorDomain || e.domain() == DBClientErrorDomain;
        bool local = e.domain() == DBClientErrorDomain
            && (e.code() == DBClientErrorDownloadSizeMismatch || e.code() == DBClientErrorSourceUnreadable
                || e.code() == DBClientErrorDownloadWriteFailed || e.code() == DBClientErrorSourceIsFolder);
        std::cerr << "vemo-dropbox: " << e.domain() << " " << e.code() << " " << e.localizedDescription() << "\n";
        return local || !transport ? 3 : 1;
    }
    // With --json the value is written as one JSON line, "null" if it cannot be converted;
    // otherwise the caller's text is written as is, with its own line ends.
    void print(const Value& value, const std::string& plain)
    {
        if (o_.json)
            std::cout << JSONRepresentation(value).value_or("null") << "\n";
        else
            std::cout << plain;
    }
    // Sizes are right-aligned in 10 columns; folders show "-" instead of a size and a trailing '/'
    // after their path.
    void printMetadataList(const std::vector<DBMetadata>& list)
    {
        List values;
        std::ostringstream text;
        for (const auto& m : list) {
            values.push_back(describe(m));
            text << std::setw(10) << (m.isDirectory() ? "-" : std::to_string(m.totalBytes())) << "  "
                 << m.path().value_or("") << (m.isDirectory() ? "/" : "") << "\n";
        }
        print(values, text.str());
    }
    // Drawn when --progress is given or standard error is a terminal, checked once for the whole
    // process; once a fraction of 1 has been drawn (with its line end), later calls draw nothing.
    // At 0.5 the bar has 20 '#' and shows 50%.
    void progress(double fraction)
    {
        static const bool terminal = ::isatty(2);
        if ((!o_.progress && !terminal) || progressEnded_)
            return;
        progressEnded_ = fraction >= 1;
        // Tells the interruption handler whether an unfinished bar needs its line ended.
        progressShown_ = !progressEnded_;
        int width = 40, filled = static_cast<int>(fraction * width);
        std::cerr << "\r[" << std::string(filled, '#') << std::string(width - filled, ' ') << "] " << std::setw(3)
                  << static_cast<int>(fraction * 100) << "%" << (fraction >= 1 ? "\n" : "") << std::flush;
    }

    // Builds a fresh delegate on each call: every failure callback goes through fail(), and every
    // success prints its result and calls finish(0), except a missing streaming link, which gives
    // 1.
    DBRestClientDelegate delegate()
    {
        DBRestClientDelegate d;
        auto failure = [this](DBRestClient&, const Error& e) { fail(e); };
        d.loadMetadataFailedWithError = d.loadDeltaFailedWithError = d.loadAccountInfoFailedWithError
            = d.loadFileFailedWithError = d.loadThumbnailFailedWithError = d.loadRevisionsFailedWithError
            = d.restoreFileFailedWithError = d.createFolderFailedWithError = d.deletePathFailedWithError
            = d.copyPathFailedWithError = d.createCopyRefFailedWithError = d.copyFromRefFailedWithError
            = d.movePathFailedWithError = d.searchFailedWithError = d.loadSharableLinkFailedWithError
            = d.loadStreamableURLFailedWithError = d.uploadFileFailedWithError = failure;
        // The single-entry output used by several callbacks below.
        auto one = [this](const DBMetadata& m) {
            print(describe(m), m.path().value_or("") + "\n");
            finish(0);
        };
        d.loadedMetadata = [this, one](DBRestClient&, const DBMetadata& m) {
            // A folder whose contents came back is listed one entry per line; a file, or a folder
            // without contents, prints one line.
            if (m.isDirectory() && m.contents()) {
                printMetadataList(*m.contents());
                finish(0);
            } else {
                one(m);
            }
        };
        d.loadedAccountInfo = [this](DBRestClient&, const DBAccountInfo& a) {
            Dictionary d {{"uid", a.userId().value_or("")}, {"display_name", a.displayName().value_or("")},
                {"country", a.country().value_or("")}};
            std::ostringstream text;
            text << "name:    " << a.displayName().value_or("") << "\nuser:    " << a.userId().value_or("")
                 << "\ncountry: " << a.country().value_or("") << "\n";
            // Quota fields appear in both outputs only when the account info carries a quota.
            if (a.quota()) {
                d.set("quota", a.quota()->totalBytes());
                d.set("used", a.quota()->totalConsumedBytes());
                text << "quota:   " << a.quota()->totalConsumedBytes() << " of " << a.quota()->totalBytes()
                     << " bytes used\n";
            }
            print(d, text.str());
            finish(0);
        };
        // Download and upload progress feed the same bar; the path arguments are ignored.
        d.loadProgress = [this](DBRestClient&, double fraction, const std::string&) { progress(fraction); };
        d.uploadProgress
            = [this](DBRestClient&, double fraction, const std::string&, const std::string&) { progress(fraction); };
        d.uploadedFileFromMetadata
            = [this](DBRestClient&, const std::string&, const std::string&, const DBMetadata& m) { uploaded(m); };
        // The plain output is the local path written; the JSON output adds it and the content type
        // to the entry.
        d.loadedFileContentTypeMetadata
            = [this](DBRestClient&, const std::string& dest, const std::string& type, const DBMetadata& m) {
                  progress(1);
                  Dictionary d = describe(m);
                  d.set("local", dest);
                  d.set("content_type", type);
                  print(d, dest + "\n");
                  finish(0);
              };
        d.loadedThumbnail = [this](DBRestClient&, const std::string& dest) {
            print(Dictionary {{"local", dest}}, dest + "\n");
            finish(0);
        };
        d.loadedRevisions = [this](DBRestClient&, const std::vector<DBMetadata>& revs, const std::string&) {
            List values;
            std::ostringstream text;
            for (const auto& m : revs) {
                values.push_back(describe(m));
                // The revision is left-aligned in 12 columns, then the size right-aligned in 10.
                text << std::left << std::setw(12) << m.rev().value_or("") << std::right << std::setw(10)
                     << m.totalBytes() << "  " << m.path().value_or("") << "\n";
            }
            print(values, text.str());
            finish(0);
        };
        // Restore and mkdir both report the resulting entry.
        d.restoredFile = d.createdFolder = [one](DBRestClient&, const DBMetadata& m) { one(m); };
        d.deletedPath = [this](DBRestClient&, const std::string& path) {
            print(Dictionary {{"deleted", path}}, "deleted " + path + "\n");
            finish(0);
        };
        d.copiedPath = d.movedPath = [one](DBRestClient&, const std::string&, const DBMetadata& m) { one(m); };
        d.copiedRef = [one](DBRestClient&, const std::string&, const DBMetadata& m) { one(m); };
        d.createdCopyRef = [this](DBRestClient&, const std::string& ref) {
            print(Dictionary {{"copy_ref", ref}}, ref + "\n");
            finish(0);
        };
        d.loadedSearchResults = [this](DBRestClient&, const std::optional<std::vector<DBMetadata>>& results,
                                    const std::string&, const std::string&) {
            // A search without results prints an empty list rather than failing.
            printMetadataList(results.value_or(std::vector<DBMetadata> {}));
            finish(0);
        };
        d.loadedSharableLink = [this](DBRestClient&, const std::string& link, const std::string&) {
            print(Dictionary {{"url", link}}, link + "\n");
            finish(0);
        };
        d.loadedStreamableURL = [this](DBRestClient&, const std::optional<URL>& url, const std::string&) {
            std::string text = url ? url->absoluteString() : "";
            print(Dictionary {{"url", text}}, text + "\n");
            // No streaming link prints an empty line and ends with status 1.
            finish(url ? 0 : 1);
        };
        d.loadedDeltaEntries = [this](DBRestClient&, const std::vector<DBDeltaEntry>& entries, bool reset,
                                   const std::string& cursor, bool hasMore) {
            List values;
            std::ostringstream text;
            for (const auto& e : entries) {
                // An entry with metadata is printed with "+", one without with "-"; in JSON each
                // entry is a pair of the lowercase path and the entry, or null.
                values.push_back(List {e.lowercasePath(), e.metadata() ? Value(describe(*e.metadata())) : Value()});
                text << (e.metadata() ? "+ " : "- ") << e.lowercasePath() << "\n";
            }
            text << "cursor: " << cursor << "\nreset: " << (reset ? "yes" : "no")
                 << "\nhas more: " << (hasMore ? "yes" : "no") << "\n";
            print(Dictionary {{"entries", values}, {"reset", reset}, {"cursor", cursor}, {"has_more", hasMore}},
                text.str());
            finish(0);
        };
        return d;
    }

    // The desktop sign-in, with the terminal as the application: the user's Enter stands for
    // coming back to it from the browser.
    int link()
    {
        // An already linked user ends the command with 0 without starting the sign-in.
        if (session_->isLinked()) {
            std::cout << "user " << session_->userIds().front() << " is already linked\n";
            return 0;
        }
        DBAuthHelperOSX& helper = DBAuthHelperOSX::sharedHelper();
        // The address is always printed; the browser is opened unless --no-browser, and openURL's
        // result is returned to the helper.
        helper.setPageOpener([browser = !flag("--no-browser")](const URL& page) -> Result<void> {
            std::cout << "Open this address to allow Vemo access, then press Enter:\n"
                      << page.absoluteString() << "\n"
                      << std::flush;
            return browser ? openURL(page.absoluteString()) : Result<void>();
        });
        // Whether an answer of the service is awaited, and whether another Enter can come: the run
        // ends when neither holds.
        bool busy = false, inputEnded = false;
        // Counts state-change notifications, so the input handler can tell whether posting one
        // made the helper start a request.
        std::size_t changes = 0;
        auto endOfInput = [this] {
            std::cerr << "vemo-dropbox: standard input ended before the user was linked\n";
            finish(1);
        };
        // The handlers capture locals by reference; that holds because waitForOutcome runs inside
        // this function, and the subscriptions go away when it returns.
        Subscription stateChanged = NotificationCenter::defaultCenter().addObserver(
            DBAuthHelperOSXStateChangedNotification, &helper, [&](const Notification& notification) {
                ++changes;
                busy = helper.isLoading();
                // An error ends the run with report()'s status unless a request token exists and
                // more input can come, in which case another Enter retries.
                if (const Value* entry = notification.userInfo.find("error")) {
                    std::optional<Error> error = errorFromValue(*entry);
                    int status = error ? report(*error) : 1;
                    // Without a request token (refused, or none came) an Enter can do nothing more.
                    DBRestClient* client = helper.restClient();
                    if (!inputEnded && client && client->requestTokenLoaded())
                        std::cout << "Press Enter to try again once access is allowed.\n" << std::flush;
                    else
                        finish(status);
                } else if (session_->isLinked()) {
                    std::cout << "linked user " << session_->userIds().front() << "\n";
                    finish(0);
                } else if (inputEnded && !busy) {
                    endOfInput();
                }
            });
        // Standard input stays blocking (it may be the user's terminal, shared with the shell):
        // one read per readiness report.
        Subscription input;
        // Watches file descriptor 0 for readiness and reads from it once per report.
        input = EventLoop::current().watch(0, IOEvents::Read, [&](IOEvents events) {
            char buffer[512];
            // An error event is treated like end of input; EINTR and EAGAIN just wait for the next
            // report.
            ssize_t got = any(events & IOEvents::Error) ? 0 : ::read(0, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                return;
            // At end of input the watch is removed; if a service answer is still awaited, the
            // notification observer decides the outcome when that answer arrives.
            if (got <= 0) {
                input.reset();
                inputEnded = true;
                if (!outcome_.done && !busy)
                    endOfInput();
                return;
            }
            // Every newline in the chunk counts as one return from the browser; scanning stops
            // once an outcome exists.
            for (ssize_t i = 0; i < got && !outcome_.done; ++i) {
                if (buffer[i] != '\n')
                    continue;
                // A notification during the post means the access-token request went out.
                std::size_t before = changes;
                NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
                busy = busy || changes > before;
            }
        });
        // Called only after both subscriptions exist, so no early state change or Enter is missed.
        helper.authenticate();
        return waitForOutcome();
    }

    Options o_;
    std::shared_ptr<DBSession> session_;
    // Created only for commands other than link and unlink.
    std::unique_ptr<DBRestClient> client_;
    // Set only for chunked uploads.
    std::unique_ptr<ResumableUpload> upload_;
    Outcome outcome_;
    bool progressEnded_ = false;
    bool progressShown_ = false; // a bar without its line end is on standard error
};

} // namespace

// --help and --version are looked for anywhere on the command line before parsing, so they win
// even over arguments that would not parse.
int main(int argc, char** argv)
{
    blockInterruptions();
    registerVemoBundle();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--version") {
            std::cout << vemoVersionLine("vemo-dropbox") << "\n";
            return 0;
        }
    }
    // Any other standard exception also ends with status 2, its text on standard error.
    try {
        return Tool(parseOptions(argc, argv)).run();
    } catch (const UsageError& error) {
        std::cerr << "vemo-dropbox: " << error.message << "\n" << kUsage;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "vemo-dropbox: " << error.what() << "\n";
        return 2;
    }
}
