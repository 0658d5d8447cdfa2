/*
 * Installs itself as the message-box service and puts the previous one back when destroyed, so
 * nested recorders must end in reverse order. Show records a box and returns its answer without
 * waiting for a user.
 */
#include "MessageBoxRecorder.h"

MessageBoxRecorder::MessageBoxRecorder() : previous_(MessageBoxService::Install(this)) {}

MessageBoxRecorder::~MessageBoxRecorder()
{
    MessageBoxService::Install(previous_);
}

QStringList MessageBoxRecorder::Texts() const
{
    QStringList texts;
    for (const Box& box : boxes_)
        texts << box.text;
    return texts;
}

MessageAnswer MessageBoxRecorder::Show(QWidget* owner, const QString& caption, const QString& text,
                                       MessageIcon icon, MessageButtons buttons)
{
    boxes_.push_back({owner, caption, text, icon, buttons, std::chrono::steady_clock::now()});
    if (!meanwhile_.empty()) {
        // Leaves the queue before it runs, so a box opened from within it takes the next entry.
        const std::function<void()> meanwhile = std::move(meanwhile_.front());
        meanwhile_.pop_front();
        meanwhile();
    }
    if (answers_.empty())
        return MessageAnswer::Ok;
    const MessageAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
}
