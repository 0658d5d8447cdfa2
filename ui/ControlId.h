#pragma once
// Every control carries its numeric id, so code and tests find it by the same
// number. Get() stops the program on a wrong id instead of returning nothing.

#include <QObject>
#include <QWidget>

class QPushButton;

class ControlId {
public:
    static void Set(QWidget* control, int id);
    // A push button, or a push-like toggle, with its id. Enter is never a
    // click, so no button becomes a window's default by taking focus.
    static QPushButton* MakeButton(QWidget* parent, int id, const QString& text, bool toggle = false);
    // The control's id, or -1 when it has none.
    static int Of(const QObject* control);

    template <class T = QWidget>
    static T* Find(const QObject* root, int id)
    {
        return qobject_cast<T*>(FindWidget(root, id));
    }

    template <class T = QWidget>
    static T* Get(const QObject* root, int id)
    {
        T* control = Find<T>(root, id);
        if (control == nullptr)
            Missing(root, id);
        return control;
    }

private:
    static QWidget* FindWidget(const QObject* root, int id);
    [[noreturn]] static void Missing(const QObject* root, int id);
};
