#pragma once
// Stands in for the message-box service while it lives: keeps every box asked
// for, with when it opened, and answers from a queue of preset answers (OK
// when the queue is empty). What the operator does while a box is open (close
// the main window, say) can be given too.

#include "MessageBoxService.h"

#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

class MessageBoxRecorder : public MessageBoxService {
public:
    struct Box {
        QWidget* owner;
        QString caption;
        QString text;
        MessageIcon icon;
        MessageButtons buttons;
        std::chrono::steady_clock::time_point at;
    };

    MessageBoxRecorder();
    ~MessageBoxRecorder() override;
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    void Answer(MessageAnswer answer) { answers_.push_back(answer); }
    // Runs meanwhile while the next box is open, before it is answered.
    void WhileOpen(std::function<void()> meanwhile) { meanwhile_.push_back(std::move(meanwhile)); }
    const std::vector<Box>& Boxes() const { return boxes_; }
    QStringList Texts() const;
    void Clear() { boxes_.clear(); }

    MessageAnswer Show(QWidget* owner, const QString& caption, const QString& text, MessageIcon icon,
                       MessageButtons buttons) override;

private:
    MessageBoxService* previous_;
    std::vector<Box> boxes_;
    std::deque<MessageAnswer> answers_;
    std::deque<std::function<void()>> meanwhile_;
};
