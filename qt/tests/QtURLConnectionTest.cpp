// The URL connection on Qt's event loop: libcurl's sockets and timer become QSocketNotifiers and
// QTimers through the QtEventLoop the test's main() installs, and the exchange runs as it does on
// RunLoop.

#include "RunQtUntil.h"
#include "vemo/platform/URLConnection.h"
#include "vemo/qt/QtEventLoop.h"
#include "vemo/testing/TestHTTPServer.h"
#include "vemo/testing/URLConnectionRecorder.h"

#include <gtest/gtest.h>

using namespace vemo;

namespace {

using QtURLConnection = vemo::testing::TestHTTPServerSuite;

} // namespace

TEST_F(QtURLConnection, RunsExchangesOnQtsLoop)
{
    ASSERT_NE(dynamic_cast<QtEventLoop*>(&EventLoop::current()), nullptr);
    vemo::testing::URLConnectionRecorder download;
    auto first = URLConnection::start(
        URLRequest(*URL::parse(server().url("/chunked?chunks=20&size=5000"))), download.delegate());
    vemo::testing::URLConnectionRecorder upload;
    URLRequest post(*URL::parse(server().url("/redirect/2?code=307")), "POST");
    post.HTTPBody = Data(1 << 20, 7);
    auto second = URLConnection::start(post, upload.delegate());
    ASSERT_TRUE(runQtUntil([&] { return download.done && upload.done; }, std::chrono::seconds(30)));

    EXPECT_EQ(download.events, (std::vector<std::string> {"response 200", "data", "cache", "finish"}));
    EXPECT_EQ(download.body.size(), 100000u);
    EXPECT_FALSE(upload.error);
    EXPECT_EQ(upload.redirects.size(), 2u);
    EXPECT_NE(upload.body.find("\"bodyLength\": 1048576"), std::string::npos) << upload.body;
}
