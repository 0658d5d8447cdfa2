/*
 * Holds the constant table that ties each kind of device data to its request, reply frame and
 * decoder. Lookups go by kind, which is the row's index, or by frame type, which is a search
 * through the rows.
 */
#include "DataKinds.h"

#include "FrameDecoders.h"

#include <array>

namespace {

using protocol::FrameType;

constexpr std::array<DataKindInfo, DataKinds::kCount> kKinds{{
    {DataKind::Name, "name", protocol::kReadName, std::nullopt, nullptr, false},
    {DataKind::Routing, "routing", protocol::kStatusRouting, FrameType::Routing, &FrameDecoders::DecodeRouting,
     true},
    {DataKind::Edid, "EDID", protocol::kStatusEdid, FrameType::Edid, &FrameDecoders::DecodeEdid, true},
    {DataKind::Net, "network", protocol::kStatusNet, FrameType::Net, &FrameDecoders::DecodeNet, true},
}};

// Each row stands at its kind's index, so Of() is an index.
constexpr bool RowsInKindOrder()
{
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (static_cast<std::size_t>(kKinds[i].kind) != i)
            return false;
    return true;
}
// Of() does no search, so a row out of order stops the build here instead of returning another
// kind's data.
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
    // Rows without a frame are skipped, so the name is never found this way.
    for (const DataKindInfo& info : kKinds)
        if (info.frame && static_cast<std::uint8_t>(*info.frame) == type)
            return &info;
    return nullptr;
}

// Collects the flagged rows: routing, EDID and network, bits 2 + 4 + 8 = 14, without the name.
DataKindSet DataKindSet::WholeState()
{
    DataKindSet whole;
    for (const DataKindInfo& info : kKinds)
        if (info.inWholeState)
            whole.Add(info.kind);
    return whole;
}
