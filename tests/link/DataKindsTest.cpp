// The table of kinds of device data: a row that points at another row's flag
// or frame would make two kinds announce each other, silently.
#include "DataKinds.h"
#include "PanelKinds.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(DataKinds, EveryKindHasFlagsAndTimerOfItsOwn)
{
    ConnectionFlags flags;
    std::set<const ConnectionFlags::Flag*> seenFlags;
    std::set<int> seenTimers;
    std::set<std::string_view> seenRequests;
    for (const DataKindInfo& kind : DataKinds::All()) {
        SCOPED_TRACE(kind.label);
        EXPECT_EQ(&DataKinds::Of(kind.kind), &kind);
        EXPECT_EQ(PanelKinds::Of(kind.kind).kind, kind.kind);
        EXPECT_TRUE(seenFlags.insert(&PanelKinds::Flag(flags, kind.kind, RefreshForm::Updater)).second);
        EXPECT_TRUE(seenFlags.insert(&PanelKinds::Flag(flags, kind.kind, RefreshForm::Manual)).second);
        EXPECT_TRUE(seenTimers.insert(PanelKinds::Of(kind.kind).timerId).second);
        EXPECT_TRUE(seenRequests.insert(kind.request).second);
        // A kind that comes in a frame has a decoder for it, and is the one
        // kind its frame type names.
        EXPECT_EQ(kind.frame.has_value(), kind.decode != nullptr);
        if (kind.frame) {
            EXPECT_EQ(DataKinds::ForFrame(static_cast<std::uint8_t>(*kind.frame)), &kind);
        }
    }
    EXPECT_EQ(DataKinds::All().size(), DataKinds::kCount);
    EXPECT_EQ(PanelKinds::All().size(), DataKinds::kCount);
    EXPECT_EQ(DataKinds::ForFrame(4), nullptr);
    EXPECT_EQ(DataKinds::ForFrame(0), nullptr);
}

TEST(DataKinds, AnnouncingRaisesBothFlagsAndTheWholeStateNeedsEveryFrame)
{
    struct Case {
        std::vector<DataKind> announced;
        bool whole;
    };
    const Case cases[] = {
        {{}, false},
        {{DataKind::Routing, DataKind::Edid}, false},
        {{DataKind::Name, DataKind::Routing, DataKind::Net}, false},
        {{DataKind::Routing, DataKind::Edid, DataKind::Net}, true},
    };
    for (const Case& c : cases) {
        ConnectionFlags flags;
        for (DataKind kind : c.announced)
            PanelKinds::Announce(flags, kind);
        for (DataKind kind : c.announced) {
            EXPECT_TRUE(PanelKinds::Flag(flags, kind, RefreshForm::Updater).IsRaised());
            EXPECT_TRUE(PanelKinds::Flag(flags, kind, RefreshForm::Manual).IsRaised());
        }
        EXPECT_EQ(PanelKinds::WholeStateIn(flags, RefreshForm::Updater), c.whole) << c.announced.size();
        EXPECT_EQ(PanelKinds::WholeStateIn(flags, RefreshForm::Manual), c.whole) << c.announced.size();
        EXPECT_EQ(flags.Raises(), 2 * c.announced.size());
    }
}

}  // namespace
