#pragma once

#include <optional>
#include <string>

// What the application may ask of the watcher over the named connection.
class WatcherServerProtocol {
 public:
  virtual ~WatcherServerProtocol() = default;
  // Forget the recorded path.
  virtual void metaAnalyzeFinished() = 0;
  // Record a copy of the path; an absent path keeps the recorded one.
  virtual void metaAnalyzeStarted(const std::optional<std::string>& path) = 0;
  // The recorded path (or none), which is then forgotten.
  virtual std::optional<std::string> brokenFilePath() = 0;
};
