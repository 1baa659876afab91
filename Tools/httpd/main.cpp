// tsl-httpd: serves a folder over HTTP on 127.0.0.1, for demos and scripts.
//
//   tsl-httpd --root DIR [--port N] [--port-file F] [--drop-once-after B]
//
// GET and HEAD of regular files below DIR; nothing outside DIR is served,
// whether reached by ".." or by symbolic links. Single byte ranges are
// answered (206), guarded by "If-Range" against the ETag or Last-Modified
// date every answer carries, so an interrupted download can go on where it
// stopped. Port 0 picks a free port; F receives the port number once the
// server listens (and is removed on exit). With --drop-once-after, the
// first answer longer than B bytes is cut after B body bytes, as a dropped
// connection would be, to show a download resuming. One line per request
// goes to stderr, with the body bytes sent. Ends on SIGTERM or SIGINT.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <atomic>
#include <ctime>
#include <string_view>
#include <system_error>

#include "HttpServer.h"
#include "RangeResponse.h"
#include "platform/CommandLine.h"

namespace fs = std::filesystem;
using httpd::Request;
using httpd::Response;

namespace {

constexpr std::string_view kUsage =
    "usage: tsl-httpd --root DIR [--port N] [--port-file F] [--drop-once-after BYTES]\n";

std::string_view contentType(const fs::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".xml", "application/xml"},
      {".plist", "application/xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".gz", "application/gzip"},
  };
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

Response plain(int status, std::string_view text) {
  Response response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  response.body = std::string(text) + "\n";
  return response;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Changes whenever the file is replaced or written to (a new inode, size or
// modification time), which is what keeps a resumed download from joining
// two versions.
httpd::Validators validatorsOf(const struct stat& st) {
  char etag[96];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec));
  char date[64] = "";
  std::tm tm{};
  if (gmtime_r(&st.st_mtim.tv_sec, &tm)) std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return {etag, date};
}

bool isWithin(const fs::path& root, const fs::path& p) {
  auto [rootEnd, _] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return rootEnd == root.end();
}

// Opens the regular file a request names, or tells why not.
class FileService {
 public:
  explicit FileService(fs::path root) : root_(std::move(root)) {}

  Response serve(const Request& request) const {
    if (request.method != "GET" && request.method != "HEAD") {
      Response response = plain(405, "only GET and HEAD");
      response.headers.emplace_back("Allow", "GET, HEAD");
      return response;
    }
    if (!request.target.starts_with('/')) return plain(400, "bad target");
    auto decoded = percentDecode(request.path());
    if (!decoded) return plain(400, "bad escape in path");

    // Decoded slashes are separators too: the check must see what the file
    // system will.
    fs::path relative;
    std::string_view rest = *decoded;
    while (!rest.empty()) {
      auto slash = rest.find('/');
      std::string_view segment = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (segment == "..") return plain(403, "no \"..\" in paths");
      if (segment.empty() || segment == ".") continue;
      relative /= std::string(segment);
    }

    std::error_code ec;
    fs::path file = fs::canonical(root_ / relative, ec);
    if (ec || !isWithin(root_, file)) return plain(404, "not found");
    if (fs::is_directory(file, ec)) {
      file = fs::canonical(file / "index.html", ec);
      if (ec || !isWithin(root_, file)) return plain(404, "not found");
    }

    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
      return plain(errno == EACCES ? 403 : 404, errno == EACCES ? "forbidden" : "not found");
    auto handle = std::shared_ptr<int>(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    struct stat st {};
    if (::fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) return plain(404, "not found");

    httpd::StreamedBody body{static_cast<std::uint64_t>(st.st_size),
                             [handle](std::uint64_t offset, char* out, std::size_t max) -> std::size_t {
                               for (;;) {
                                 ssize_t n = ::pread(*handle, out, max, static_cast<off_t>(offset));
                                 if (n >= 0) return static_cast<std::size_t>(n);  // 0: the file shrank
                                 if (errno != EINTR) return 0;
                               }
                             }};
    Response response = httpd::rangedResponse(request, std::move(body), validatorsOf(st),
                                              {{"Content-Type", std::string(contentType(file))}});
    std::uint64_t length = response.streamedBody ? response.streamedBody->size : 0;
    if (dropAfter_ && request.method == "GET" && length > *dropAfter_ && !dropped_.exchange(true)) {
      response.closeAfterBytes = static_cast<std::size_t>(*dropAfter_);
    }
    return response;
  }

  void dropOnceAfter(std::uint64_t bytes) { dropAfter_ = bytes; }

 private:
  fs::path root_;
  std::optional<std::uint64_t> dropAfter_;
  mutable std::atomic<bool> dropped_{false};
};

void logRequest(const Request& request, int status, std::uint64_t bytes, bool complete) {
  std::fprintf(stderr, "tsl-httpd: %s %s -> %d, %llu bytes%s\n",
               request.method.empty() ? "-" : request.method.c_str(),
               request.target.empty() ? "-" : request.target.c_str(), status,
               static_cast<unsigned long long>(bytes), complete ? "" : " (cut short)");
}

bool writePortFile(const std::string& path, std::uint16_t port) {
  // Written aside and renamed, so a script polling for the file never reads
  // half a number.
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

struct Options {
  std::string root;
  std::uint16_t port = 0;
  std::string portFile;
  std::optional<std::uint64_t> dropOnceAfter;
};

std::optional<Options> parseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string_view value = argv[++i];
    if (arg == "--root") {
      options.root = value;
    } else if (arg == "--port-file") {
      options.portFile = value;
    } else if (arg == "--drop-once-after") {
      std::uint64_t bytes = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), bytes);
      if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
      options.dropOnceAfter = bytes;
    } else if (arg == "--port") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
      if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (options.root.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  auto options = parseArguments(argc, argv);
  if (!options) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  std::error_code ec;
  fs::path root = fs::canonical(options->root, ec);
  if (ec || !fs::is_directory(root, ec)) {
    std::fprintf(stderr, "tsl-httpd: %s is not a folder\n", options->root.c_str());
    return 2;
  }

  // Blocked before the server thread exists so that only sigwait() below
  // sees them.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  FileService files(root);
  if (options->dropOnceAfter) files.dropOnceAfter(*options->dropOnceAfter);
  httpd::ServerOptions serverOptions;
  serverOptions.port = options->port;
  serverOptions.idleTimeout = std::chrono::seconds(30);
  serverOptions.logger = logRequest;
  std::unique_ptr<httpd::Server> server;
  try {
    server = std::make_unique<httpd::Server>([&files](const Request& r) { return files.serve(r); },
                                             serverOptions);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tsl-httpd: cannot listen on port %u: %s\n", options->port, e.what());
    return 1;
  }
  server->start();
  if (!options->portFile.empty() && !writePortFile(options->portFile, server->port())) {
    std::fprintf(stderr, "tsl-httpd: cannot write %s\n", options->portFile.c_str());
    return 1;
  }
  std::fprintf(stderr, "tsl-httpd: serving %s at http://127.0.0.1:%u\n", root.c_str(),
               server->port());

  int signal = 0;
  sigwait(&stopSignals, &signal);
  std::fprintf(stderr, "tsl-httpd: stopping (%s)\n", strsignal(signal));
  server->stop();
  if (!options->portFile.empty()) fs::remove(options->portFile, ec);
  return 0;
}
