// One download through the Dropbox client's request engine (DBRequest) into a file, for
// bench/dropbox_download_bench.sh: prints the bytes, the wall-clock seconds and the process's peak
// resident set, which must not grow with the size of the download.
//
//   dropbox_download_bench URL ANCHORS.pem DESTINATION
#include "vemo/core/RunLoop.h"
#include "vemo/dropbox/DBRequest.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/ServerTrust.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    using namespace vemo;
    if (argc != 4) {
        std::fprintf(stderr, "usage: dropbox_download_bench URL ANCHORS.pem DESTINATION\n");
        return 2;
    }
    auto url = URL::parse(argv[1]);
    auto anchors = certificatesFromPEMFile(argv[2]);
    if (!url || !anchors) {
        std::fprintf(stderr, "dropbox_download_bench: bad URL or anchor file\n");
        return 2;
    }
    bool done = false;
    auto start = std::chrono::steady_clock::now();
    DBRequestTarget target;
    target.completion = [&](DBRequest&) { done = true; };
    auto request = DBRequest::create(URLRequest(*url), std::move(target));
    request->setAnchorCertificates(*anchors);
    request->setResultFilename(std::string(argv[3]));
    RunLoop::current().runUntil([&] { return done; }, std::chrono::hours(1));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done || request->error()) {
        std::fprintf(stderr, "dropbox_download_bench: %s\n",
            request->error() ? request->error()->toString().c_str() : "did not finish");
        return 1;
    }
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto size = attributesOfItem(argv[3]);
    std::printf("%llu bytes %.3f s peak-rss-kib %ld\n", static_cast<unsigned long long>(size ? size->size : 0), seconds,
        usage.ru_maxrss);
    return 0;
}
