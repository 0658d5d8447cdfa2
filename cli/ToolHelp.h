#pragma once
// The help texts of hdmi-matrix: one for the tool, one for each command.

#include <string>
#include <string_view>

class ToolHelp {
public:
    // topic "" is the tool's own help; an unknown topic gives the tool's too.
    static std::string Text(std::string_view topic);
    // "hdmi-matrix 0.1" and a line end.
    static std::string Version();
};
