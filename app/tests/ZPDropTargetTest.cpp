/*
 * Tests that the drop target accepts drags carrying local file URLs and proposes a copy for them.
 * On drop it logs the local paths in one line. Drags of plain text, or of remote URLs only, are
 * refused at the enter event, so no drop is sent for them.
 */
#include "ZPDropTarget.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace {

TEST(ZPDropTarget, TakesFileListsAndLogsTheirPaths)
{
    struct Row {
        QList<QUrl> urls;
        QString text;
        bool taken;
        std::vector<std::string> expectedLog;
    };
    // The first row mixes two local files with a remote URL. The remote one is left out of the
    // logged list, and the blank in the first path shows that the paths are logged quoted rather
    // than split.
    const Row rows[] = {
        {{QUrl::fromLocalFile("/tmp/one shot.png"), QUrl::fromLocalFile("/tmp/two.png"), QUrl("https://example.org/x")},
            {}, true, {R"(Files: ("/tmp/one shot.png", "/tmp/two.png"))"}},
        {{QUrl::fromLocalFile("/tmp/one.png")}, {}, true, {R"(Files: ("/tmp/one.png"))"}},
        // Drags without file names pass over the view.
        {{}, QStringLiteral("just text"), false, {}},
        {{QUrl("https://example.org/x")}, {}, false, {}},
    };
    ZPDropTarget target;
    ASSERT_TRUE(target.acceptDrops());
    for (const Row& row : rows) {
        QMimeData data;
        if (!row.urls.isEmpty())
            data.setUrls(row.urls);
        if (!row.text.isEmpty())
            data.setText(row.text);
        LogCapture log;

        // Both copy and move are offered, and the target must pick copy, as checked below.
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &enter);
        EXPECT_EQ(enter.isAccepted(), row.taken) << row.text.toStdString();
        if (!row.taken)
            continue;
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);

        // The drop follows the accepted enter event, as a real drag would. The log is captured
        // across both events, so the enter event must log nothing of its own.
        QDropEvent drop(QPointF(1, 1), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(log.lines(), row.expectedLog);
    }
}

} // namespace
