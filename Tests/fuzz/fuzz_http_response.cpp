// The response header as the server sends it, line by line, and what the
// client then makes of its status line and fields.
#include "FakeHttpServer.h"
#include "FuzzSupport.h"
#include "HttpResponseParser.h"
#include "WebClientHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = textOf(data, size);
  HttpResponseParser parser;
  // The loop runs while start equals the size too, so input ending in '\n' (or empty input) still
  // feeds one final empty piece; every piece keeps its own '\n' except the last.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    parser.addLine(std::string_view(text).substr(start, end - start + (end < text.size() ? 1 : 0)));
    start = end + 1;
  }
  // A blank CRLF line closes the header, however the fuzzed lines left it.
  parser.addLine("\r\n");
  if (!parser.finalHeader()) return 0;

  // The status line and fields the parser accepted are replayed by a fake server to a real client,
  // with reachability forced on.
  FakeHttpServer server;
  server.answer.statusLine = parser.finalHeader()->statusLine;
  server.answer.fields = parser.finalHeader()->fields;
  WebClientHttpOptions options;
  options.reachability = std::make_shared<FakeReachability>(true);
  options.streamFactory = server.factory();
  WebClientHttp client("https://auth.example.test/qn/auth", options);
  check(client.Post({}, "") == 0);
  long status = client.checkStatusCode();
  // Whatever the status line says, the client's code stays 0 or inside the range checked here.
  check(status == 0 || (status >= 0x8A0D && status <= 0x8A18));
  std::string value;
  long field = client.GetResponseField("X-QN-Status", value);
  // A field lookup gives 0, the status code, or one of the client's two failure constants.
  check(field == 0 || field == status || field == WebClientHttp::kNoSuchField || field == WebClientHttp::kFailure);
  return 0;
}
