/*
 * Keeps a shared snapshot of the mount points listed in /proc/self/mounts. Current opens the file
 * once and rereads it only when poll reports a change. Snapshots are immutable, so holders of an
 * older one keep it after a reread. Every read or failed open bumps generation, letting callers
 * compare snapshots to spot a change. Table's mutex guards its descriptor, snapshot and counter.
 */
#include "_XpMountTable_Mac.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

// Mount points escape space, tab, newline and backslash as \ooo.
std::string unescaped(const std::string& field) {
  std::string result;
  result.reserve(field.size());
  for (std::string::size_type i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      // Limiting the first digit to 0-3 keeps the value within a byte: \040 gives 0*64+4*8+0 = 32,
      // a space.
      result += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      result += field[i];
    }
  }
  return result;
}

std::vector<std::string> parse(const std::string& table) {
  std::vector<std::string> points;
  std::string::size_type pos = 0;
  while (pos < table.size()) {
    std::string::size_type end = table.find('\n', pos);
    if (end == std::string::npos) end = table.size();
    // "device mount-point type options dump pass"
    std::string::size_type first = table.find(' ', pos);
    if (first != std::string::npos && first < end) {
      std::string::size_type second = table.find(' ', first + 1);
      // On a line with only two fields, the mount point ends at the line end.
      if (second == std::string::npos || second > end) second = end;
      // An empty field, from two spaces in a row, is skipped.
      if (second > first + 1) points.push_back(unescaped(table.substr(first + 1, second - first - 1)));
    }
    pos = end + 1;
  }
  return points;
}

struct Table {
  std::mutex lock;
  int fd = -1;
  std::shared_ptr<const _XpMountTable::Snapshot> current;
  std::uint64_t generation = 0;

  bool changed() {
    struct pollfd watch = {fd, POLLPRI, 0};
    int ready;
    do {
      // A zero timeout checks without waiting; the call is retried after a signal.
      ready = ::poll(&watch, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;  // an error re-reads too
  }

  void read() {
    std::string text;
    // Rewinds so each reread starts at the first line. A seek or read error still publishes an
    // empty snapshot with a new generation.
    bool ok = ::lseek(fd, 0, SEEK_SET) == 0;
    char chunk[8192];
    while (ok) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    auto snapshot = std::make_shared<_XpMountTable::Snapshot>();
    if (ok) snapshot->mountPoints = parse(text);
    snapshot->generation = ++generation;
    current = std::move(snapshot);
  }
};

}  // namespace

namespace _XpMountTable {

std::shared_ptr<const Snapshot> Current() {
  static Table table;
  std::lock_guard<std::mutex> hold(table.lock);
  if (table.fd < 0) {
    table.fd = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
    // A failed open returns a fresh empty snapshot and leaves fd negative, so the next call tries
    // again.
    if (table.fd < 0) {
      auto empty = std::make_shared<Snapshot>();
      empty->generation = ++table.generation;
      return empty;
    }
    table.read();
  } else if (table.changed()) {
    table.read();
  }
  return table.current;
}

}  // namespace _XpMountTable
