#include "CDialog_EDID.h"

#include "DialogLayout.h"

CDialog_EDID::CDialog_EDID(QWidget* parent) : QWidget(parent)
{
    setFont(DialogLayout::DialogFont(8));
}
