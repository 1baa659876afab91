#pragma once

#include <optional>
#include <string_view>

#include "HttpStream.h"

// Collects the header lines of an HTTP exchange as they arrive, one at a
// time with or without their line end, and keeps the final response's
// header: interim answers (1xx) are passed over, folded lines join the
// field before them, lines before any status line are ignored.
class HttpResponseParser {
 public:
  void addLine(std::string_view line);
  // Set once the blank line after a final response's fields has arrived.
  const std::optional<HttpStream::ResponseHeader>& finalHeader() const { return final_; }

 private:
  std::optional<HttpStream::ResponseHeader> current_;
  std::optional<HttpStream::ResponseHeader> final_;
};
