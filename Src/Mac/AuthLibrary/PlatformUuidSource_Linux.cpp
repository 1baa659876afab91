#include <algorithm>
#include <cctype>
#include <fstream>

#include "PlatformUuidSource.h"

namespace {

// A firmware that leaves the UUID unset reports all zeros (or all ones);
// such a value would give every computer the same identifier.
bool isUsable(const std::string& text) {
  bool anyDigit = false;
  bool allSame = true;
  char first = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!anyDigit) first = lower;
    anyDigit = true;
    allSame = allSame && lower == first;
  }
  return anyDigit && !(allSame && (first == '0' || first == 'f'));
}

std::optional<std::string> firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (!isUsable(line)) return std::nullopt;
  return line;
}

class SystemFilesUuidSource final : public PlatformUuidSource {
 public:
  SystemFilesUuidSource(std::string productUuidPath, std::string machineIdPath)
      : productUuidPath_(std::move(productUuidPath)), machineIdPath_(std::move(machineIdPath)) {}

  std::optional<std::string> platformUuid() const override {
    // The product UUID is readable by the administrator only on most
    // systems; ordinary users get the machine id.
    if (auto uuid = firstLine(productUuidPath_)) return uuid;
    return firstLine(machineIdPath_);
  }

 private:
  std::string productUuidPath_;
  std::string machineIdPath_;
};

}  // namespace

std::shared_ptr<PlatformUuidSource> PlatformUuidSource::fromSystemFiles(std::string productUuidPath,
                                                                        std::string machineIdPath) {
  return std::make_shared<SystemFilesUuidSource>(std::move(productUuidPath), std::move(machineIdPath));
}
