#include "CDialog_Video_Switch.h"

#include "DialogLayout.h"

CDialog_Video_Switch::CDialog_Video_Switch(QWidget* parent) : QWidget(parent)
{
    setFont(DialogLayout::DialogFont(8));
}
