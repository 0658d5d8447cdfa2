/*
 * Ties each kind of data to its two flags, its timer and its deadline in one constant table, and
 * does the flag work through member pointers, so the same rows serve any ConnectionFlags object
 * passed in. Of() finds the row, Flag() and Announce() go through it, and WholeStateIn() asks
 * Flag() for each kind it needs. No state is kept here between calls.
 */
#include "PanelKinds.h"

#include "PanelMessages.h"

#include <array>

namespace {

constexpr std::array<PanelKindInfo, DataKinds::kCount> kKinds{{
    {DataKind::Name, &ConnectionFlags::nameReady, &ConnectionFlags::nameReplied, protocol::TIMER_NAME_REPLY,
     protocol::kNameReplyAfterGetMs},
    {DataKind::Routing, &ConnectionFlags::routingReady, &ConnectionFlags::routingReplied,
     protocol::TIMER_ROUTING_REPLY, protocol::kPageReplyMs},
    {DataKind::Edid, &ConnectionFlags::edidReady, &ConnectionFlags::edidReplied, protocol::TIMER_EDID_REPLY,
     protocol::kPageReplyMs},
    {DataKind::Net, &ConnectionFlags::netReady, &ConnectionFlags::netReplied, protocol::TIMER_NET_REPLY,
     protocol::kPageReplyMs},
}};

// Row by row with the kinds' own table, so Of() is an index.
constexpr bool RowsInKindOrder()
{
    // The array is sized by kCount, so a kind added without a row leaves a zeroed last row; its
    // kind 0 differs from its index and the build stops.
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (static_cast<std::size_t>(kKinds[i].kind) != i)
            return false;
    return true;
}
static_assert(RowsInKindOrder());

}  // namespace

std::span<const PanelKindInfo> PanelKinds::All()
{
    return kKinds;
}

const PanelKindInfo& PanelKinds::Of(DataKind kind)
{
    // The index is not checked at run time: kind must be one of the enumerators with a row.
    return kKinds[static_cast<std::size_t>(kind)];
}

ConnectionFlags::Flag& PanelKinds::Flag(ConnectionFlags& flags, DataKind kind, RefreshForm form)
{
    const PanelKindInfo& info = Of(kind);
    // For Edid, Updater picks flags.edidReady and Manual picks flags.edidReplied.
    return flags.*(form == RefreshForm::Updater ? info.ready : info.replied);
}

const ConnectionFlags::Flag& PanelKinds::Flag(const ConnectionFlags& flags, DataKind kind, RefreshForm form)
{
    const PanelKindInfo& info = Of(kind);
    return flags.*(form == RefreshForm::Updater ? info.ready : info.replied);
}

void PanelKinds::Announce(ConnectionFlags& flags, DataKind kind)
{
    // The ready flag first, then the replied one, as the device's data always was announced.
    const PanelKindInfo& info = Of(kind);
    (flags.*info.ready).Raise();
    (flags.*info.replied).Raise();
}

void PanelKinds::Announce(ConnectionFlags& flags, std::span<const DataKind> kinds)
{
    for (DataKind kind : kinds)
        Announce(flags, kind);
}

bool PanelKinds::WholeStateIn(const ConnectionFlags& flags, RefreshForm form)
{
    // A kind outside the whole state is passed over, so its lowered flag does not hold up the
    // answer.
    for (const DataKindInfo& info : DataKinds::All())
        if (info.inWholeState && !Flag(flags, info.kind, form).IsRaised())
            return false;
    return true;
}
