#include "VemoBundle.h"

#include "vemo/platform/Bundle.h"

// The values come from the build (app/CMakeLists.txt), which takes the version from the project's.
#ifndef VEMO_BUNDLE_NAME
#error "VEMO_BUNDLE_NAME and its companions must be defined by the build"
#endif

std::string vemoVersionLine(const std::string& program)
{
    return program + " " + VEMO_BUNDLE_VERSION;
}

void registerVemoBundle()
{
    vemo::registerMainBundle({
        VEMO_BUNDLE_NAME,
        VEMO_BUNDLE_DISPLAY_NAME,
        VEMO_BUNDLE_IDENTIFIER,
        VEMO_BUNDLE_VERSION,
        VEMO_BUNDLE_SHORT_VERSION,
    });
}
