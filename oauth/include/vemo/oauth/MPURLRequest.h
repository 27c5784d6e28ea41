#pragma once

#include "vemo/platform/URLRequest.h"

namespace vemo {

// What signing produces: the platform's request value.
using MPURLRequest = URLRequest;

} // namespace vemo
