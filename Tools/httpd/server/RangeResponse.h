#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "HttpServer.h"

// Single-range answers for servers that let an interrupted download go on
// where it stopped.
namespace httpd {

// What names one version of a resource; empty members are not sent.
struct Validators {
  std::string etag;          // with its quotes: "\"abc\""
  std::string lastModified;  // an HTTP date
};

// One "Range" header against a body of `size` bytes: Whole when there is
// no range, when it is malformed or asks for several ranges (answered with
// the whole body, as the protocol allows); Unsatisfiable when it starts
// beyond the end; else the first and last byte asked for.
struct ByteRange {
  enum class Kind { Whole, Part, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
ByteRange parseByteRange(std::optional<std::string_view> range, std::uint64_t size);

// Whether "If-Range", when present, names this version: an ETag compared
// strongly (a weak one never matches) or exactly this Last-Modified date.
bool ifRangeMatches(std::optional<std::string_view> ifRange, const Validators& validators);

// The answer to a GET or HEAD of `whole` with its validators: 206 with
// "Content-Range" for a satisfiable range whose If-Range matches, 416 for
// one beyond the end, else 200 with the whole body. Every answer carries
// the validators and "Accept-Ranges: bytes" after `headers`.
Response rangedResponse(const Request& request, StreamedBody whole, const Validators& validators,
                        HeaderList headers = {});

}  // namespace httpd
