#pragma once

// probe_bench's traced paths: a complete report of one five-hop path, and
// of a hundred at once, against mtr's report of the one.

namespace bench {

void TracePaths(bool brief);

} // namespace bench
