#pragma once

#include <cstdio>

#include "DownloadStage.h"
#include "platform/Application.h"

// Stands where downloading and installing will be: it says plainly that
// this stage is not built yet and ends the launcher.
class PendingDownloadStage final : public DownloadStage {
 public:
  explicit PendingDownloadStage(platform::Application& app, std::FILE* out = stderr) : app_(app), out_(out) {}
  void downloadStart(const std::string& appDownloadURL) override {
    std::fprintf(out_, "launcher: the download stage is not built yet; %s was not downloaded\n",
                 appDownloadURL.c_str());
    std::fflush(out_);
    app_.terminate();
  }
  void cancelDownload() override {}

 private:
  platform::Application& app_;
  std::FILE* out_;
};
