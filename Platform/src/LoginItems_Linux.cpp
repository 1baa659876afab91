#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Environment.h"
#include "platform/LoginItems.h"

namespace platform {

namespace {

constexpr const char* kSystemAutostartDir = "/etc/xdg/autostart";

// Desktop files are UTF-8 text; control characters other than the ones
// the string escapes cover could not be written back faithfully.
bool isWritableText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
      ++i;
      continue;
    }
    std::size_t extra = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
    if (extra == 0 || c == 0xc0 || c == 0xc1 || c > 0xf4 || i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// The general escapes of string values, so that a value stays one line.
std::string escapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ':
        // Leading spaces would be trimmed by readers.
        out += i == 0 ? "\\s" : " ";
        break;
      default: out += c;
    }
  }
  return out;
}

// One argument of an Exec value: quoted when it holds a reserved character,
// with '"', '`', '$' and '\' escaped inside the quotes; '%' doubled, since
// it starts field codes. The string escapes are applied on top (so a
// backslash ends up as four).
std::string execArgument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  bool needsQuotes = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (needsQuotes) quoted += '"';
  for (char c : arg) {
    if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (needsQuotes) quoted += '"';
  return escapeValue(quoted);
}

// A bundle identifier becomes a file name in a shared folder: it must stay
// inside the folder and be a plausible desktop file id.
bool isSafeFileStem(std::string_view id) {
  if (id.empty() || id.front() == '.' || id.size() > 200) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

class AutostartLoginItems final : public LoginItems {
 public:
  explicit AutostartLoginItems(std::string dir) : dir_(std::move(dir)) {}

  bool addGlobalLoginItem(const std::string& appPath) override {
    if (appPath.empty()) return false;
    std::error_code ec;
    // Sessions start the entry from anywhere: the path must not depend on
    // our working directory.
    std::string absolute = std::filesystem::absolute(appPath, ec).string();
    if (ec) return false;
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();

    auto bundle = Bundle::open(absolute);
    if (!bundle) return false;
    auto identifier = bundle->bundleIdentifier();
    auto executable = bundle->executablePath();
    if (!identifier || !isSafeFileStem(*identifier) || !executable) return false;

    std::string name;
    if (auto n = bundle->infoString("CFBundleName"); n && !n->empty()) {
      name = *n;
    } else {
      name = std::filesystem::path(absolute).stem().string();
    }
    if (name.empty() || !isWritableText(name) || !isWritableText(*executable)) return false;

    struct stat st {};
    if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (::access(dir_.c_str(), W_OK | X_OK) != 0) return false;

    std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" + escapeValue(name) + "\n"
        "Exec=" + execArgument(*executable) + "\n"
        "X-GNOME-Autostart-enabled=true\n"
        "NoDisplay=false\n";
    // Every user's session reads the entry, so it must not stay private.
    return replaceFileAtomically(dir_, *identifier + ".desktop", content, 0644);
  }

 private:
  std::string dir_;
};

}  // namespace

std::unique_ptr<LoginItems> makeLoginItems(const Environment& env) {
  auto dir = env.get(env::kAutostartDir);
  return std::make_unique<AutostartLoginItems>(dir && !dir->empty() ? *dir : kSystemAutostartDir);
}

}  // namespace platform
