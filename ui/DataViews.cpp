/*
 * Holds one show operation per data kind, in an array indexed by the kind's number. Registering a
 * kind again replaces its operation, and showing a kind without one does nothing.
 */
#include "DataViews.h"

void DataViews::Register(DataKind kind, Show show)
{
    shows_.at(static_cast<std::size_t>(kind)) = std::move(show);
}

bool DataViews::Shows(DataKind kind) const
{
    return static_cast<bool>(shows_.at(static_cast<std::size_t>(kind)));
}

void DataViews::ShowKind(DataKind kind, RefreshForm form) const
{
    if (Shows(kind))
        shows_.at(static_cast<std::size_t>(kind))(form);
}
