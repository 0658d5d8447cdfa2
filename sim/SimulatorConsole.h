#pragma once
// The text commands of hdmi-matrix-sim, one a line on its standard input:
// front-panel changes, faults, hang-up and re-plug, and state and log printing.

#include "MatrixSimulator.h"

#include <string>
#include <string_view>

class SimulatorConsole {
public:
    SimulatorConsole(MatrixSimulator& simulator, unsigned baud);

    // Runs one line and returns what to print (possibly nothing).
    std::string Execute(std::string_view line);
    bool QuitRequested() const { return quit_; }

    // Turns the named fault on or off; false for an unknown name. "none" clears all.
    static bool SetFault(SimulatorFaults& faults, std::string_view name, bool on);
    static const char* Help();

private:
    std::string FrontPanel(const std::string& command);

    MatrixSimulator& simulator_;
    unsigned baud_;
    std::string lastName_;
    bool quit_ = false;
};
