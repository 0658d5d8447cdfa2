#include "CDialog_Video_Switch.h"

#include "DeviceSession.h"
#include "DialogLayout.h"

CDialog_Video_Switch::CDialog_Video_Switch(DeviceSession& session, QWidget* parent) : QWidget(parent), session_(session)
{
    setFont(DialogLayout::DialogFont(8));
}

void CDialog_Video_Switch::ShowRoutingTable(RefreshForm form)
{
    // The page's controls come with the page's own work; the flag is lowered as the caller expects.
    (form == RefreshForm::Updater ? session_.flags.routingReady : session_.flags.routingReplied).Lower();
}
