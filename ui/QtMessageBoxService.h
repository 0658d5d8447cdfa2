#pragma once
// The real message boxes, over QMessageBox.

#include "MessageBoxService.h"

class QtMessageBoxService : public MessageBoxService {
public:
    MessageAnswer Show(QWidget* owner, const QString& caption, const QString& text,
                       MessageIcon icon, MessageButtons buttons) override;
};
