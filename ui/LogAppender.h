#pragma once
// Writes a page's text log into its read-only edit and keeps the newest line in
// view. The scroll comes after the text is in: scrolling first and inserting
// after leaves the newest line just below the visible area.

#include <QString>

class QPlainTextEdit;

class LogAppender {
public:
    explicit LogAppender(QPlainTextEdit* log);

    // Adds the text at the end, with no separator, then scrolls to the end.
    void Append(const QString& text);
    // Replaces the whole content, then scrolls to the end.
    void Replace(const QString& text);

private:
    void ScrollToEnd();

    QPlainTextEdit* log_;
};
