// hdmi-matrix: the matrix from scripts, on the panel's toolkit-free core.
#include "LinuxSerialPortMap.h"
#include "MatrixTool.h"

#include <iostream>

int main(int argc, char** argv)
{
    LinuxSerialPortMap portMap;
    MatrixTool tool(portMap, std::cout, std::cerr);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return static_cast<int>(tool.Run(args, ToolArguments::Environment()));
}
