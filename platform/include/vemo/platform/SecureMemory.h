#pragma once

#include "vemo/core/Value.h"

#include <string>

namespace vemo {

// Overwrites a secret's bytes (all of its storage, not just its length) with zeros in a way the
// compiler cannot leave out, then empties it, so that a token or password does not linger in
// memory that is freed and handed out again. Call it on buffers that held secrets before they go.
void wipeSecret(std::string& secret) noexcept;
void wipeSecret(Data& secret) noexcept;

// Wipes every text and data inside the value, however deeply nested.
void wipeSecrets(Value& value) noexcept;

} // namespace vemo
