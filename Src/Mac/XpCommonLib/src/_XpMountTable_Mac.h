#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The process's mount table, read again only after the kernel reports a
// change (the table's file signals POLLPRI on every mount and unmount), so
// that asking costs one poll instead of reading and parsing the table.
namespace _XpMountTable {

struct Snapshot {
  std::vector<std::string> mountPoints;  // unescaped, in table order
  std::uint64_t generation = 0;          // changes with every re-read
};

// The current table; empty when it cannot be read.
std::shared_ptr<const Snapshot> Current();

}  // namespace _XpMountTable
