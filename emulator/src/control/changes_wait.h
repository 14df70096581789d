// How the control server parks a `changes-wait` caller instead of running it
// on its one thread (which would hold up every other client).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vslemu::control {

// The longest wait a caller can ask for: under the client's time-out for
// each read of the socket, so a parked caller is answered before it gives up.
constexpr std::chrono::milliseconds kMaxChangesWait{4000};

// True when `args` is a well-formed `changes-wait SINCE [MS]`; gives the
// number and the wait (cut to kMaxChangesWait). Malformed ones run as usual
// and get their usage error.
bool ParkedChangesWait(const std::vector<std::string> &args, uint64_t *since, std::chrono::milliseconds *wait);

}  // namespace vslemu::control
