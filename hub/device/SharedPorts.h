#pragma once
// The ports that share the hub's line, one per client program (ttyHUB0,
// ttyHUB1, ...): each a pseudo-terminal of its own, exclusive to the program
// that opens it. Every whole command a client writes goes to the link as one
// job, so commands of different clients and of the API never interleave on
// the line; everything the device sends reaches every client that has its
// port open, as on a line with several listeners.

#include "MatrixLink.h"
#include "SharedPort.h"
#include "VirtualPortDirectory.h"

#include <memory>
#include <string>
#include <vector>

class SharedPorts {
public:
    // At most this many ports: each may hold SharedPort::kInFlightLimit jobs
    // in the link's queue, and together they leave at least half of it to the API.
    static constexpr unsigned kMaxCount = 4;

    SharedPorts(MatrixLink& link, VirtualPortDirectory::Scope scope);
    ~SharedPorts();
    SharedPorts(const SharedPorts&) = delete;
    SharedPorts& operator=(const SharedPorts&) = delete;

    // Publishes count ports: name for a single one when given, else each the
    // first free ttyHUBn. The ports that opened are kept; errors holds a line
    // for each that did not. Called once.
    void Open(const std::string& name, unsigned count, std::vector<std::string>& errors);
    // What every port asks of a client's command before passing it on; before Open.
    void SetGate(SharedPort::Gate gate) { gate_ = std::move(gate); }
    // Stops passing on and removes the ports; call it while the link still lives.
    void Close();
    // The published ports' names, in the order they were made.
    std::vector<std::string> Names() const;

private:
    MatrixLink& link_;
    VirtualPortDirectory::Scope scope_;
    // Made once in Open and kept until destruction: the link's thread may
    // still be delivering to them just after Close.
    std::vector<std::unique_ptr<SharedPort>> ports_;
    bool listening_ = false;
    SharedPort::Gate gate_;
};
