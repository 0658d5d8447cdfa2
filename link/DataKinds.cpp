/*
 * Holds the table of kinds and answers lookups in it by kind, by frame type and by refresh form.
 * The flags themselves belong to the caller: a row stores pointers to members of ConnectionFlags,
 * which are applied to the object passed in. The table is constant, so the references and pointers
 * handed out stay valid for the program's whole run.
 */
#include "DataKinds.h"

#include "ReceiveStreamParser.h"

#include <array>

namespace {

using protocol::FrameType;

constexpr std::array<DataKindInfo, DataKinds::kCount> kKinds{{
    {DataKind::Name, "name", protocol::kReadName, std::nullopt, nullptr, &ConnectionFlags::nameReady,
     &ConnectionFlags::nameReplied, protocol::TIMER_NAME_REPLY, protocol::kNameReplyAfterGetMs, false},
    {DataKind::Routing, "routing", protocol::kStatusRouting, FrameType::Routing, &ReceiveStreamParser::DecodeRouting,
     &ConnectionFlags::routingReady, &ConnectionFlags::routingReplied, protocol::TIMER_ROUTING_REPLY,
     protocol::kPageReplyMs, true},
    {DataKind::Edid, "EDID", protocol::kStatusEdid, FrameType::Edid, &ReceiveStreamParser::DecodeEdid,
     &ConnectionFlags::edidReady, &ConnectionFlags::edidReplied, protocol::TIMER_EDID_REPLY, protocol::kPageReplyMs,
     true},
    {DataKind::Net, "network", protocol::kStatusNet, FrameType::Net, &ReceiveStreamParser::DecodeNet,
     &ConnectionFlags::netReady, &ConnectionFlags::netReplied, protocol::TIMER_NET_REPLY, protocol::kPageReplyMs,
     true},
}};

// Each row stands at its kind's index, so Of() is an index.
constexpr bool RowsInKindOrder()
{
    // Catches a missing last row as well: the array would fill it with zeros, and its kind, 0,
    // would not match its index 3.
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (static_cast<std::size_t>(kKinds[i].kind) != i)
            return false;
    return true;
}
static_assert(RowsInKindOrder());

}  // namespace

std::span<const DataKindInfo> DataKinds::All()
{
    return kKinds;
}

const DataKindInfo& DataKinds::Of(DataKind kind)
{
    return kKinds[static_cast<std::size_t>(kind)];
}

const DataKindInfo* DataKinds::ForFrame(std::uint8_t type)
{
    // The name's row has no frame, so the optional is tested before it is read; that row can match
    // no type.
    for (const DataKindInfo& info : kKinds)
        if (info.frame && static_cast<std::uint8_t>(*info.frame) == type)
            return &info;
    return nullptr;
}

ConnectionFlags::Flag& DataKinds::Flag(ConnectionFlags& flags, DataKind kind, RefreshForm form)
{
    const DataKindInfo& info = Of(kind);
    // The form picks the member pointer: Routing with Updater gives flags.routingReady, with
    // Manual flags.routingReplied.
    return flags.*(form == RefreshForm::Updater ? info.ready : info.replied);
}

const ConnectionFlags::Flag& DataKinds::Flag(const ConnectionFlags& flags, DataKind kind, RefreshForm form)
{
    const DataKindInfo& info = Of(kind);
    return flags.*(form == RefreshForm::Updater ? info.ready : info.replied);
}

void DataKinds::Announce(ConnectionFlags& flags, DataKind kind)
{
    // The ready flag first, then the replied one, as the device's data always was announced.
    const DataKindInfo& info = Of(kind);
    (flags.*info.ready).Raise();
    (flags.*info.replied).Raise();
}

// Name is not part of the whole state, so this can be true with its flag still lowered; routing,
// EDID and network must all be raised.
bool DataKinds::WholeStateIn(const ConnectionFlags& flags, RefreshForm form)
{
    for (const DataKindInfo& info : kKinds)
        if (info.inWholeState && !Flag(flags, info.kind, form).IsRaised())
            return false;
    return true;
}
