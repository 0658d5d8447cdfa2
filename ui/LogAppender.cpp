#include "LogAppender.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

LogAppender::LogAppender(QPlainTextEdit* log) : log_(log) {}

void LogAppender::Append(const QString& text)
{
    log_->moveCursor(QTextCursor::End);
    log_->insertPlainText(text);
    ScrollToEnd();
}

void LogAppender::Replace(const QString& text)
{
    log_->setPlainText(text);
    log_->moveCursor(QTextCursor::End);
    ScrollToEnd();
}

void LogAppender::ScrollToEnd()
{
    // The range has grown with the text by now, so its end shows the last line.
    QScrollBar* bar = log_->verticalScrollBar();
    bar->setValue(bar->maximum());
}
