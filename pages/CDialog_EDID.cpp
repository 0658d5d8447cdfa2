#include "CDialog_EDID.h"

#include "DeviceSession.h"
#include "DialogLayout.h"

CDialog_EDID::CDialog_EDID(DeviceSession& session, QWidget* parent) : QWidget(parent), session_(session)
{
    setFont(DialogLayout::DialogFont(8));
}

void CDialog_EDID::ShowEdidTable(RefreshForm form)
{
    // The page's controls come with the page's own work; the flag is lowered as the caller expects.
    (form == RefreshForm::Updater ? session_.flags.edidReady : session_.flags.edidReplied).Lower();
}
