/*
 * Parses one "Range" header, checks "If-Range" against the resource's validators, and builds the
 * 200, 206 or 416 answer over a streamed body. rangedResponse first appends the validators and
 * "Accept-Ranges" after the caller's headers, then asks parseByteRange for the range and falls
 * back to the whole body when If-Range names another version. For a part, it wraps the whole
 * body's read so that the part's offsets count from the range's first byte.
 */
#include "RangeResponse.h"

#include <algorithm>
#include <charconv>

namespace httpd {
namespace {

// Only spaces and tabs are stripped, and only at the ends; inner whitespace stays and later makes
// a number fail.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts only a run of decimal digits that fills the whole string, so "+5", " 5", "5x" and values
// beyond 64 bits all give nullopt.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t value = 0;
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

ByteRange parseByteRange(std::optional<std::string_view> range, std::uint64_t size) {
  ByteRange whole;
  if (!range) return whole;
  std::string_view asked = trimmed(*range);
  constexpr std::string_view kUnit = "bytes=";
  if (!asked.starts_with(kUnit)) return whole;
  asked = trimmed(asked.substr(kUnit.size()));
  // A list such as "0-9,20-29" gets the whole body rather than a multipart answer.
  if (asked.find(',') != std::string_view::npos) return whole;
  auto dash = asked.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view from = trimmed(asked.substr(0, dash));
  std::string_view to = trimmed(asked.substr(dash + 1));
  if (from.empty()) {  // the last `to` bytes
    auto suffix = number(to);
    if (!suffix) return whole;
    // Suffix form: "bytes=-500" on 1000 bytes gives 500..999, and "bytes=-5000" clamps to 0..999.
    // A zero suffix, or any suffix on an empty body, is unsatisfiable.
    if (*suffix == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable};
    std::uint64_t length = std::min(*suffix, size);
    return {ByteRange::Kind::Part, size - length, size - 1};
  }
  auto first = number(from);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!to.empty()) {
    last = number(to);
    // A reversed range such as "5-3" counts as malformed and yields the whole body, not a 416.
    if (!last || *last < *first) return whole;
  }
  // With size 0 every start is unsatisfiable, which keeps size - 1 from wrapping. On 1000 bytes,
  // "100-" gives 100..999, "100-5000" clamps to 100..999, and "1000-" gives 416.
  if (*first >= size) return {ByteRange::Kind::Unsatisfiable};
  return {ByteRange::Kind::Part, *first, last ? std::min(*last, size - 1) : size - 1};
}

bool ifRangeMatches(std::optional<std::string_view> ifRange, const Validators& validators) {
  if (!ifRange) return true;
  std::string_view value = trimmed(*ifRange);
  // A weak ETag never passes the strong comparison, so the whole body is sent.
  if (value.starts_with("W/")) return false;
  // A quoted value is compared byte for byte with the ETag, and anything else is compared with the
  // date string. An empty validator never matches.
  if (value.starts_with('"')) return !validators.etag.empty() && value == validators.etag;
  return !validators.lastModified.empty() && value == validators.lastModified;
}

Response rangedResponse(const Request& request, StreamedBody whole, const Validators& validators,
                        HeaderList headers) {
  Response response;
  response.headers = std::move(headers);
  if (!validators.etag.empty()) response.headers.emplace_back("ETag", validators.etag);
  if (!validators.lastModified.empty()) response.headers.emplace_back("Last-Modified", validators.lastModified);
  response.headers.emplace_back("Accept-Ranges", "bytes");

  const std::uint64_t size = whole.size;
  ByteRange range = parseByteRange(request.header("Range"), size);
  // A mismatched If-Range also turns an unsatisfiable range into a 200 with the whole body.
  if (range.kind != ByteRange::Kind::Whole && !ifRangeMatches(request.header("If-Range"), validators)) {
    range.kind = ByteRange::Kind::Whole;  // another version: all of it
  }
  switch (range.kind) {
    case ByteRange::Kind::Whole:
      response.streamedBody = std::move(whole);
      break;
    case ByteRange::Kind::Unsatisfiable:
      response.status = 416;
      // The 416 carries no body; "*" with the full size tells the client how long the resource is.
      response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      break;
    case ByteRange::Kind::Part: {
      response.status = 206;
      response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                         std::to_string(range.last) + "/" + std::to_string(size));
      // The wrapper owns the moved read. For range 100..199 the part's size is 100, and read(0,
      // out, max) calls the whole body's read(100, out, max).
      auto read = std::move(whole.read);
      std::uint64_t first = range.first;
      response.streamedBody = StreamedBody{range.last - range.first + 1,
                                           [read, first](std::uint64_t offset, char* out, std::size_t max) {
                                             return read(first + offset, out, max);
                                           }};
      break;
    }
  }
  return response;
}

}  // namespace httpd
