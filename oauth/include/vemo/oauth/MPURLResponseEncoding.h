#pragma once

// Choosing the text encoding of a response body: encoding() and textEncodingNameFromContentType()
// belong to the platform's HTTP vocabulary.
#include "vemo/platform/HTTPURLResponse.h"
