// A text log that grows far past its window keeps showing its newest line.
#include "LogAppender.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace {

// One line wrap mode to run the tests under, with the name that goes into the test's name.
struct WrapCase {
    const char* name;
    QPlainTextEdit::LineWrapMode wrap;
};

// Found by GoogleTest through the argument's namespace, so a failure prints the mode's name
// instead of raw bytes.
void PrintTo(const WrapCase& wrapCase, std::ostream* out)
{
    *out << wrapCase.name;
}

// Shows a small real log window in the wrap mode of the current parameter. Each test writes
// through its own LogAppender and then checks the view with ExpectNewestLineInView.
class LogAppenderTest : public ::testing::TestWithParam<WrapCase> {
protected:
    void SetUp() override
    {
        log.setLineWrapMode(GetParam().wrap);
        // The bar takes its width from the start, so the wrap width does not change when the text
        // outgrows the window.
        log.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        log.resize(200, 120);
        log.show();
        // A failure here keeps the test body from running on a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&log));
    }

    // The last line that holds text (a log ends with a line break, so the
    // document's last line is empty) lies wholly inside the visible area.
    void ExpectNewestLineInView(const QString& newest)
    {
        QTextBlock block = log.document()->lastBlock();
        // Text ending in a line break needs one step back from the empty last block; text without
        // one stops at once.
        while (block.isValid() && block.text().isEmpty())
            block = block.previous();
        ASSERT_TRUE(block.isValid());
        EXPECT_EQ(block.text(), newest);
        QScrollBar* bar = log.verticalScrollBar();
        // Without this check, a log that fits its window would pass the next one with 0 equal to
        // 0.
        EXPECT_GT(bar->maximum(), 0) << "the log must be taller than its window";
        EXPECT_EQ(bar->value(), bar->maximum());
        QTextCursor cursor(block);
        // With wrapping on, one block can take several rows, so the end of the block stands for
        // its lowest row.
        cursor.movePosition(QTextCursor::EndOfBlock);
        EXPECT_TRUE(log.viewport()->rect().contains(log.cursorRect(cursor)));
    }

    QPlainTextEdit log;
};

TEST_P(LogAppenderTest, ManyAppendsLeaveTheNewestLineInView)
{
    LogAppender appender(&log);
    QString expected;
    for (int line = 1; line <= 60; ++line) {
        const QString text = QStringLiteral("Set Input %1 to Output 3!\r\n").arg(line);
        appender.Append(text);
        expected += text;
    }
    // The document turns each "\r\n" into a single block break and gives it back as "\n", so the
    // expected text is converted before comparing.
    EXPECT_EQ(log.toPlainText(), expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    ExpectNewestLineInView(QStringLiteral("Set Input 60 to Output 3!"));
}

TEST_P(LogAppenderTest, AppendWithoutTrailingLineBreakAndReplaceScrollToTheEnd)
{
    LogAppender appender(&log);
    QString whole;
    for (int line = 1; line <= 40; ++line)
        whole += QStringLiteral("\r\nReceive Data\uFF1A%1").arg(line);
    appender.Replace(whole);
    ExpectNewestLineInView(QStringLiteral("Receive Data\uFF1A40"));

    log.verticalScrollBar()->setValue(0);  // the operator scrolled up
    appender.Append(QStringLiteral("\r\nReceive Data\uFF1AOK"));
    ExpectNewestLineInView(QStringLiteral("Receive Data\uFF1AOK"));
}

// The last argument names each instance after its mode, so the names may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Wraps, LogAppenderTest,
                         ::testing::Values(WrapCase{"NoWrap", QPlainTextEdit::NoWrap},
                                           WrapCase{"WidgetWidth", QPlainTextEdit::WidgetWidth}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
