#include "CDialog_IP_Config.h"

#include "DeviceSession.h"
#include "DialogLayout.h"

CDialog_IP_Config::CDialog_IP_Config(DeviceSession& session, QWidget* parent) : QWidget(parent), session_(session)
{
    setFont(DialogLayout::DialogFont(8));
}

void CDialog_IP_Config::ShowNetInfo(RefreshForm form)
{
    // The page's controls come with the page's own work; the flag is lowered as the caller expects.
    (form == RefreshForm::Updater ? session_.flags.netReady : session_.flags.netReplied).Lower();
}
