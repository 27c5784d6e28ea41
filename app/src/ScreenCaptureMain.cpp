/*
 * Registers the shared bundle identity first, then runs the capture tool on the arguments after
 * argv[0].
 */
#include "VemoBundle.h"
#include "ZPScreenCaptureTool.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    registerVemoBundle();
    return ZPScreenCaptureTool::run(std::vector<std::string>(argv + 1, argv + argc));
}
