/*
 * Opens a set of SharedPort objects on one link and fans the device's bytes out to them. Commands
 * go from each port straight to the link; only the replies pass through here. The listener is
 * registered after the list is complete, so the list never changes under the link's thread.
 */
#include "SharedPorts.h"

#include "SerialMatrixLink.h"

// Every port's clients together never fill the link's queue.
static_assert(SharedPorts::kMaxCount * SharedPort::kInFlightLimit * 2 <= SerialMatrixLink::Timing{}.queueLimit);

SharedPorts::SharedPorts(MatrixLink& link, VirtualPortDirectory::Scope scope) : link_(link), scope_(scope) {}

SharedPorts::~SharedPorts()
{
    Close();
}

void SharedPorts::Open(const std::string& name, unsigned count, std::vector<std::string>& errors)
{
    if (!ports_.empty())
        return;
    for (unsigned i = 0; i < count; ++i) {
        auto port = std::make_unique<SharedPort>(link_, scope_);
        port->SetGate(gate_);
        std::string error;
        // A given name counts only for a single port; with count 3 each port gets an empty name.
        if (port->Open(count == 1 ? name : std::string(), error))
            ports_.push_back(std::move(port));
        else
            errors.push_back(std::move(error));
    }
    if (ports_.empty())
        return;
    // One listener for all: the link has a single one.
    link_.OnBytes([this](std::span<const std::uint8_t> bytes) {
        for (const auto& port : ports_)
            port->Deliver(bytes);
    });
    listening_ = true;
}

void SharedPorts::Close()
{
    // Once the listener is detached, a second Close, as from the destructor, no longer touches the
    // link.
    if (listening_)
        link_.OnBytes(nullptr);
    listening_ = false;
    for (const auto& port : ports_)
        port->Close();
}

std::vector<std::string> SharedPorts::Names() const
{
    std::vector<std::string> names;
    for (const auto& port : ports_)
        if (std::string name = port->Name(); !name.empty())
            names.push_back(std::move(name));
    return names;
}
