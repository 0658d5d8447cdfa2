#include "CDialog_System_Config.h"

#include "DeviceSession.h"
#include "DialogLayout.h"

CDialog_System_Config::CDialog_System_Config(DeviceSession& session, QWidget* parent) : QWidget(parent), session_(session)
{
    setFont(DialogLayout::DialogFont(8));
}
