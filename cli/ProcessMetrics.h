#pragma once

// The standard process_* series of a Prometheus exporter, read from /proc
// for the process itself.

#include <string>

namespace cli {

// Appends process_cpu_seconds_total, process_resident_memory_bytes,
// process_open_fds, process_max_fds and process_start_time_seconds (those
// it can read) in the text exposition format.
void AppendProcessMetrics(std::string& out);

} // namespace cli
