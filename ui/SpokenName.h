#pragma once
// A button's caption and its spoken name set together, so they never part:
// the name holds the caption as shown, with the words that say what the
// button acts on around it. A screen reader then says what the screen shows,
// and a speech-input user presses the button by saying its caption.

#include <QString>

class QAbstractButton;

class SpokenName {
public:
    // Sets caption as the button's text and the name pattern, with "%1" for the
    // caption as shown, as its accessible name.
    static void SetCaption(QAbstractButton* button, const QString& caption, const QString& namePattern);
    // The caption as the button shows it: "&&" is one ampersand, and a single
    // one only marks the next letter as the shortcut.
    static QString Shown(const QString& caption);
};
