#pragma once
// Stands in for the message-box service while it lives: keeps every box asked
// for and answers from a queue of preset answers (OK when the queue is empty).

#include "MessageBoxService.h"

#include <QStringList>

#include <deque>
#include <vector>

class MessageBoxRecorder : public MessageBoxService {
public:
    struct Box {
        QWidget* owner;
        QString caption;
        QString text;
        MessageIcon icon;
        MessageButtons buttons;
    };

    MessageBoxRecorder();
    ~MessageBoxRecorder() override;
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    void Answer(MessageAnswer answer) { answers_.push_back(answer); }
    const std::vector<Box>& Boxes() const { return boxes_; }
    QStringList Texts() const;
    void Clear() { boxes_.clear(); }

    MessageAnswer Show(QWidget* owner, const QString& caption, const QString& text, MessageIcon icon,
                       MessageButtons buttons) override;

private:
    MessageBoxService* previous_;
    std::vector<Box> boxes_;
    std::deque<MessageAnswer> answers_;
};
