#pragma once
// The application object: sets up fonts and the application-wide key filter,
// then runs the main window modally; the program ends when it closes.

#include <QApplication>

class CMyQuilApp : public QApplication {
    Q_OBJECT
public:
    CMyQuilApp(int& argc, char** argv);

    // Runs the main window and returns when it closes.
    int Run();

    // Every event passes here once. Enter and Escape never reach a window: they
    // would close a dialog or press its default button. Other key messages are
    // offered to the windows that pre-translate them.
    bool notify(QObject* receiver, QEvent* event) override;
};
