#include "CDialog_System_Config.h"

#include "DialogLayout.h"

CDialog_System_Config::CDialog_System_Config(QWidget* parent) : QWidget(parent)
{
    setFont(DialogLayout::DialogFont(8));
}
