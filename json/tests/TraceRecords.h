#pragma once

#include "vemo/json/DBJsonBase.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vemo::jsontest {

// A trace reduced to what the tables of messages state: (code, message) per record, in order.
using Records = std::vector<std::pair<unsigned, std::string>>;

inline Records recordsOf(const DBJsonBase& component)
{
    Records records;
    if (component.errorTrace()) {
        for (const Error& record : *component.errorTrace())
            records.emplace_back(static_cast<unsigned>(record.code()), record.localizedDescription());
    }
    return records;
}

} // namespace vemo::jsontest
