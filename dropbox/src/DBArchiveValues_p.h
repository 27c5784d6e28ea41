#pragma once

#include "vemo/core/Value.h"
#include "vemo/platform/KeyedArchive.h"

#include <optional>

namespace vemo::detail {

// Values of parsed JSON and of stored records as archive entries and back. Whole numbers become
// integers, other numbers doubles; null becomes an empty object of class "NSNull". Data and dates
// keep their kinds.
ArchiveValue archiveValue(const Value& value);
// Nothing for an archived object other than "NSNull".
std::optional<Value> valueFromArchive(const ArchiveValue& archived);

} // namespace vemo::detail
