#pragma once

// The publisher's pauses and limits; tests shorten them.

#include <chrono>
#include <functional>

namespace bms::mqtt {

struct PublisherTimings {
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds maxRetry{60000};
    std::chrono::milliseconds loginRetry{60000};
    std::chrono::milliseconds connectTimeout{20000};
    // A connection that lasted this long starts the pauses again from firstRetry.
    std::chrono::milliseconds stableConnection{30000};
    // A message unacknowledged this long makes the publisher reconnect.
    std::chrono::milliseconds ackTimeout{60000};
    // A reading older than this (by its time against the system clock) is a backlog.
    std::chrono::seconds backlogAge{60};
    std::chrono::seconds backlogExpiry{3600};
    // Uniform in [0, 1), for the jitter of the pauses; empty: a generator of the publisher's.
    std::function<double()> random;
};

}  // namespace bms::mqtt
