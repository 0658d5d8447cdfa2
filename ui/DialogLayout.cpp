/*
 * Measures the dialog font once, in the constructor, and turns dialog units into pixels with the
 * result. Both the size conversion and Place go through the four-value ToPixels, so they round
 * alike. The static functions supply the fonts and their substitutes.
 */
#include "DialogLayout.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QWidget>

#include <cmath>

namespace {
constexpr char kShellDlg[] = "MS Shell Dlg";
constexpr char kYaHei[] = "Microsoft YaHei";
}

DialogLayout::DialogLayout(const QFont& dialogFont)
{
    const QFontMetricsF metrics(dialogFont);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The average letter width is rounded to whole pixels before it is quartered: an average of
    // 6.7 becomes 7, which gives 1.75 pixels a unit.
    unitX_ = std::round(metrics.horizontalAdvance(alphabet) / alphabet.size()) / 4.0;
    unitY_ = std::round(metrics.height()) / 8.0;
}

QRect DialogLayout::ToPixels(int x, int y, int width, int height) const
{
    const int left = static_cast<int>(std::lround(x * unitX_));
    const int top = static_cast<int>(std::lround(y * unitY_));
    // The edges are rounded, not the width, so neighbours meet without a gap. At 1.75 pixels a
    // unit, x 1 with width 1 spans pixels 2 to 4, and a control at x 2 starts at 4.
    const int right = static_cast<int>(std::lround((x + width) * unitX_));
    const int bottom = static_cast<int>(std::lround((y + height) * unitY_));
    return QRect(left, top, right - left, bottom - top);
}

QSize DialogLayout::ToPixels(int width, int height) const
{
    return ToPixels(0, 0, width, height).size();
}

void DialogLayout::Place(QWidget* control, int x, int y, int width, int height) const
{
    control->setGeometry(ToPixels(x, y, width, height));
}

QFont DialogLayout::DialogFont(int pointSize)
{
    return QFont(QString::fromLatin1(kShellDlg), pointSize);
}

QFont DialogLayout::YaHei(int pointSize)
{
    return QFont(QString::fromLatin1(kYaHei), pointSize);
}

void DialogLayout::RegisterFontSubstitutes()
{
    QFont::insertSubstitutions(QString::fromLatin1(kYaHei),
                               {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    // Reads the application's font, so this belongs after the QApplication is made and any font
    // change meant to count.
    QFont::insertSubstitutions(QString::fromLatin1(kShellDlg),
                               {QApplication::font().family(), QStringLiteral("DejaVu Sans")});
}
