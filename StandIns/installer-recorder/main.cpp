// installer PACKAGE
//
// Stands in for the installer program: checks that PACKAGE is a
// directory-form package (a folder holding Contents/Archive.pax.gz) and
// appends "open <absolute path of PACKAGE>" to the file named by
// TSL_INSTALLER_RECORD (default "${TMPDIR:-/tmp}/tsl-installer-requests.log").
// Exit status 0 when recorded, 1 otherwise (with a message), 2 for bad usage.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string recordPath() {
  if (const char* record = std::getenv("TSL_INSTALLER_RECORD"); record != nullptr && record[0] != '\0') return record;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/tsl-installer-requests.log";
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: installer PACKAGE\n");
    return 2;
  }
  std::error_code ec;
  std::string package = std::filesystem::absolute(argv[1], ec).string();
  if (ec) {
    std::fprintf(stderr, "installer: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  while (package.size() > 1 && package.back() == '/') package.pop_back();
  if (!isDirectory(package) || !isRegularFile(package + "/Contents/Archive.pax.gz")) {
    std::fprintf(stderr, "installer: %s is not a package (a folder with Contents/Archive.pax.gz)\n",
                 package.c_str());
    return 1;
  }
  // One write of the whole line, appending: lines of concurrent runs do not mix.
  std::string line = "open " + package + "\n";
  std::string record = recordPath();
  int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "installer: %s: %s\n", record.c_str(), std::strerror(errno));
    return 1;
  }
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  int writeErr = errno;
  if (::close(fd) != 0 && n >= 0) {
    n = -1;
    writeErr = errno;
  }
  if (n != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "installer: %s: %s\n", record.c_str(), n < 0 ? std::strerror(writeErr) : "short write");
    return 1;
  }
  return 0;
}
