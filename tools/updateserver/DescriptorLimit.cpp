/*
 * Raises the soft open-file limit toward connections plus reserve and returns how many connections
 * the resulting limit leaves room for; if the limit cannot be read, connections is returned as
 * asked.
 */
#include "DescriptorLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace updateserver {

std::size_t FitConnectionsInDescriptorLimit(std::size_t connections, std::size_t reserve) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return connections;
    const rlim_t wanted = static_cast<rlim_t>(connections + reserve);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return connections;
    // Example: hard limit 1024, reserve 16, 5000 connections wanted: the soft limit becomes 1024
    // and 1008 connections fit. A limit at or below reserve still gives 1.
    return limit.rlim_cur > reserve ? static_cast<std::size_t>(limit.rlim_cur - reserve) : 1;
}

}  // namespace updateserver
