#pragma once

#include <compare>

namespace vemo {

// A point in time: seconds since 1970-01-01 00:00:00 UTC. The platform's older "reference date"
// is 2001-01-01 00:00:00 UTC; archives and settings written against it convert through the
// helpers below.
class Date {
public:
    static constexpr double kReferenceDateOffset = 978307200.0; // 2001-01-01 in Unix seconds

    constexpr Date() = default;
    constexpr explicit Date(double secondsSince1970)
        : seconds_(secondsSince1970)
    {
    }

    static Date now();
    static constexpr Date fromReferenceDate(double secondsSince2001)
    {
        return Date(secondsSince2001 + kReferenceDateOffset);
    }

    constexpr double secondsSince1970() const { return seconds_; }
    constexpr double secondsSinceReferenceDate() const { return seconds_ - kReferenceDateOffset; }
    Date addingSeconds(double seconds) const { return Date(seconds_ + seconds); }

    friend constexpr auto operator<=>(const Date&, const Date&) = default;

private:
    double seconds_ = 0;
};

} // namespace vemo
