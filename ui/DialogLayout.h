#pragma once
// Places controls in dialog units, the way the window's templates are drawn:
// a horizontal unit is a quarter of the dialog font's average character width,
// a vertical unit an eighth of its height. Controls keep their places when the
// window is resized.

#include <QFont>
#include <QRect>

class QWidget;

class DialogLayout {
public:
    explicit DialogLayout(const QFont& dialogFont);

    QRect ToPixels(int x, int y, int width, int height) const;
    QSize ToPixels(int width, int height) const;
    void Place(QWidget* control, int x, int y, int width, int height) const;

    // The dialog font ("MS Shell Dlg" on the original platform) at a point size.
    static QFont DialogFont(int pointSize);
    // "Microsoft YaHei", which the data controls use; the font set up at start
    // maps it to an installed CJK face.
    static QFont YaHei(int pointSize);
    // Makes the two family names above resolve to installed faces.
    static void RegisterFontSubstitutes();

private:
    double unitX_;
    double unitY_;
};
