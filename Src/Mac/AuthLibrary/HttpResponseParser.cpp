/*
 * Keeps the header being built in current_ and moves it into final_ on the blank line that ends
 * it, unless its status code starts with 1.
 */
#include "HttpResponseParser.h"

#include <string>

void HttpResponseParser::addLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A new status line starts a fresh header and discards any partial one.
  if (line.substr(0, 5) == "HTTP/") {
    current_ = HttpStream::ResponseHeader{std::string(line), {}};
    return;
  }
  if (!current_) return;  // cannot belong to a response
  if (line.empty()) {
    const std::string& status = current_->statusLine;
    std::size_t space = status.find(' ');
    // "HTTP/1.1 100 Continue" has '1' after the first space and is dropped; "HTTP/1.0 200 OK"
    // becomes final.
    bool interim = space != std::string::npos && status.size() > space + 1 && status[space + 1] == '1';
    // A later final header replaces an earlier one.
    if (!interim) final_ = std::move(current_);
    current_.reset();
    return;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    if (current_->fields.empty()) return;
    std::size_t start = line.find_first_not_of(" \t");
    // A continuation line is joined to the previous field's value with one space; a blank one adds
    // nothing.
    if (start != std::string_view::npos) current_->fields.back().second.append(" ").append(line.substr(start));
    return;
  }
  std::size_t colon = line.find(':');
  // A line with no colon is ignored.
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  current_->fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
}
