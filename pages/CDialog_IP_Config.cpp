#include "CDialog_IP_Config.h"

#include "DialogLayout.h"

CDialog_IP_Config::CDialog_IP_Config(QWidget* parent) : QWidget(parent)
{
    setFont(DialogLayout::DialogFont(8));
}
