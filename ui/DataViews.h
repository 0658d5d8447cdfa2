#pragma once
// Which window shows each kind of device data: each page registers the show
// operation of the kinds it shows, and the updater and the first snapshot's
// handler show a kind through here without knowing the pages. A show runs on
// the UI thread and lowers the flag of its form.

#include "PanelKinds.h"

#include <array>
#include <functional>

class DataViews {
public:
    using Show = std::function<void(RefreshForm form)>;

    void Register(DataKind kind, Show show);
    // False when no window shows the kind.
    bool Shows(DataKind kind) const;
    void ShowKind(DataKind kind, RefreshForm form) const;

private:
    std::array<Show, DataKinds::kCount> shows_;
};
