#pragma once
// Every control carries its numeric id, so code and tests find it by the same
// number. Get() stops the program on a wrong id instead of returning nothing.

#include <QObject>
#include <QWidget>

class ControlId {
public:
    static void Set(QWidget* control, int id);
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
