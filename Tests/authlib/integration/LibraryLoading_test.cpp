// The built shared library as the application sees it: its exported
// symbols, and a C program that loads it with dlopen.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "ChildProcess.h"
#include "TempDir.h"
#include "TestHttpsServer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Machine id file content given to every child process and to this process through
// TSL_QN_MACHINE_ID_FILE.
constexpr const char* kMachineId = "0123456789abcdef0123456789abcdef\n";
// Derived from kMachineId apart from this code (see the machine id source's test).
constexpr const char* kConsoleId = "00000001004000038800000000000000c90c77cbdc4a46e584c88eb35ef2600b";
// First line the C client prints; all three client tests expect it.
const std::string kConsoleIdLine = std::string("console-id=") + kConsoleId + "\n";

// Children get only the variables a test lists, so sanitizer settings are copied in for
// instrumented builds to keep their options.
void passSanitizerOptions(std::map<std::string, std::string>& env) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env[name] = value;
}

// Runs a shell command and returns its standard output; if popen fails the result is empty, which
// makes the callers' comparisons fail. The loop ends at end of file or on a read error.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Each nm output line is read as address, type and name; lines with fewer fields are skipped. The
// defined dynamic symbols must be exactly these six names. QN_LIBRARY is a string literal pasted
// into the command.
TEST(TSLQNLibExports, ExactlyTheSixFunctionsUnderTheirPlainNames) {
  std::istringstream lines(commandOutput("nm -D --defined-only '" QN_LIBRARY "'"));
  std::set<std::string> defined;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) defined.insert(name);
  }
  EXPECT_EQ(defined, (std::set<std::string>{"FreeTicket", "GetConsoleID", "GetTicket", "Initialize", "orvGetConsoleId",
                                            "orvGetConsoleIdStr"}));
  // The versioned file and its two links, as the loader and the linker find it.
  fs::path dir = fs::path(QN_LIBRARY).parent_path();
  // Checks the chain .so → .so.1 → .so.1.0.0 on disk and the SONAME .so.1 recorded in the file.
  EXPECT_TRUE(fs::is_regular_file(dir / "libTSLQNLib.so.1.0.0"));
  EXPECT_EQ(fs::read_symlink(dir / "libTSLQNLib.so.1"), "libTSLQNLib.so.1.0.0");
  EXPECT_EQ(fs::read_symlink(dir / "libTSLQNLib.so"), "libTSLQNLib.so.1");
  EXPECT_NE(commandOutput("readelf -d '" QN_LIBRARY "'").find("Library soname: [libTSLQNLib.so.1]"), std::string::npos);
}

// Runs the C client against the local HTTPS server with an environment of only these variables:
// URL parts, connect mapping, CA file, a route table with a default route, and the machine id. The
// arguments are the library path, login, password, language and 2. The expected output holds the
// id line and two ticket results, and the server two requests.
TEST(TSLQNLibClient, CProgramGetsConsoleIdAndTicketsAndLeaksNothing) {
  TempDir temp;
  TestHttpsServer https;
  https.server().route("/qn/auth", {.headers = {{"X-QN-Status", "OK"}}, .body = "TICKET-FOR-C"});
  std::map<std::string, std::string> env{
      {"PATH", "/usr/bin:/bin"},
      {"TSL_QN_URL_PREFIX", "https://auth."},
      {"TSL_QN_URL_SUFFIX", ".example.test/qn/auth"},
      {"TSL_QN_CONNECT_TO", https.connectTo()},
      {"TSL_CA_FILE", https.caFile()},
      {"TSL_QN_ROUTE_TABLE", temp.writeFile("route",
                                            "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                            "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\n")},
      {"TSL_QN_MACHINE_ID_FILE", temp.writeFile("machine-id", kMachineId)},
  };
  passSanitizerOptions(env);

  std::string program = QN_CLIENT;
  std::vector<std::string> args{QN_LIBRARY, "someone@example.org", "secret password", "en-GB", "2"};
  // Under valgrind the client and its arguments follow valgrind's options. A definite leak makes
  // valgrind exit with 99, so the status 0 check also catches leaks.
  if (QN_CLIENT_UNDER_VALGRIND) {
    args.insert(args.begin(), {"--quiet", "--leak-check=full", "--errors-for-leak-kinds=definite",
                               "--error-exitcode=99", program});
    program = "/usr/bin/valgrind";
  }
  ChildProcess client(program, args, env, temp.path());
  auto status = client.wait(120s);
  ASSERT_TRUE(status.has_value()) << "client still runs";
  EXPECT_EQ(*status, 0) << client.errors();
  EXPECT_EQ(client.output(),
            kConsoleIdLine +
            "result=0x00000000\nstatus=OK code=0x00000001 length=12 ticket=TICKET-FOR-C\n"
            "result=0x00000000\nstatus=OK code=0x00000001 length=12 ticket=TICKET-FOR-C\n");
  EXPECT_EQ(https.server().requests().size(), 2u);
  // Nothing the library or the tools below it print may reveal the password.
  EXPECT_EQ(client.errors().find("secret"), std::string::npos) << client.errors();
}

// A firmware UUID that only root may read is there, where a source readable
// by root alone would be found; every user must still get the same device.
TEST(TSLQNLibClient, SameConsoleIdForRootAndForNobody) {
  // Starting a program as another user needs root; otherwise the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a program as nobody";
  TempDir temp;
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);  // nobody must reach the machine id
  std::string firmwareUuid = temp.writeFile("product_uuid", "4C4C4544-0032-3510-8030-B4C04F4B4D32\n");
  // With 0600 only root can read the UUID file, so the two clients see different sources, yet both
  // must print the same id line.
  ASSERT_EQ(::chmod(firmwareUuid.c_str(), 0600), 0);
  std::map<std::string, std::string> env{
      {"PATH", "/usr/bin:/bin"},
      {"TSL_QN_MACHINE_ID_FILE", temp.writeFile("machine-id", kMachineId)},
      {"TSL_QN_PRODUCT_UUID_FILE", firmwareUuid},
  };
  passSanitizerOptions(env);
  const std::vector<std::string> clientArgs{QN_LIBRARY, "login", "password", "en", "0"};
  // setpriv sets real and effective user and group to 65534 and drops supplementary groups, then
  // runs the client with the same arguments as root's run.
  std::vector<std::string> asNobody{"--reuid=65534", "--regid=65534", "--clear-groups", QN_CLIENT};
  asNobody.insert(asNobody.end(), clientArgs.begin(), clientArgs.end());

  // Both clients run at the same time; the loop waits for each in turn. With the last argument 0,
  // the output is only the id line.
  ChildProcess root(QN_CLIENT, clientArgs, env, temp.path());
  ChildProcess nobody("/usr/bin/setpriv", asNobody, env, temp.path());
  for (ChildProcess* client : {&root, &nobody}) {
    auto status = client->wait(60s);
    ASSERT_TRUE(status.has_value()) << "client still runs";
    EXPECT_EQ(*status, 0) << client->errors();
    EXPECT_EQ(client->output(), kConsoleIdLine);
  }
}

// A library path that does not exist must end the client with status 1 and a message naming that
// path.
TEST(TSLQNLibClient, MissingLibraryIsReported) {
  TempDir temp;
  ChildProcess client(QN_CLIENT, {temp / "missing.so", "a", "b", "c"}, {{"PATH", "/usr/bin:/bin"}}, temp.path());
  auto status = client.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(client.errors().find("missing.so"), std::string::npos);
}

// The C entry points themselves, loaded into this process as the
// application loads them.
TEST(TSLQNLibEntryPoints, ArgumentChecksAndTheCallOrder) {
  // The environment is set before dlopen. The route table path is never written, so the library
  // finds no route.
  TempDir temp;
  ::setenv("TSL_QN_MACHINE_ID_FILE", temp.writeFile("machine-id", kMachineId).c_str(), 1);
  ::setenv("TSL_QN_ROUTE_TABLE", (temp / "no-routes").c_str(), 1);
  // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here with dlerror's
  // text; RTLD_LOCAL keeps the library's symbols out of later global lookups.
  void* library = ::dlopen(QN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  // Records a failure for each missing name but goes on, so all six lookups are checked before the
  // ASSERT stops the test.
  auto symbol = [&](const char* name) {
    void* address = ::dlsym(library, name);
    EXPECT_NE(address, nullptr) << name;
    return address;
  };
  auto initialize = reinterpret_cast<int (*)()>(symbol("Initialize"));
  auto getConsoleId = reinterpret_cast<int (*)(char*, int)>(symbol("GetConsoleID"));
  auto getTicket = reinterpret_cast<int (*)(const char*, const char*, const char*, void**, int*, char**,
                                            unsigned int*)>(symbol("GetTicket"));
  auto freeTicket = reinterpret_cast<int (*)(void*)>(symbol("FreeTicket"));
  auto idBinary = reinterpret_cast<int (*)(void*)>(symbol("orvGetConsoleId"));
  auto idText = reinterpret_cast<int (*)(char*, int)>(symbol("orvGetConsoleIdStr"));
  ASSERT_FALSE(testing::Test::HasFailure());

  void* ticket = nullptr;
  int length = -1;
  char* status = nullptr;
  unsigned int code = 5;
  // Result the test expects for bad arguments and for GetTicket before Initialize.
  const int fail = static_cast<int>(0x80000008u);
  EXPECT_EQ(getTicket("l", "p", "en", &ticket, &length, &status, &code), fail);  // before Initialize
  EXPECT_EQ(initialize(), 0);
  EXPECT_EQ(getTicket(nullptr, "p", "en", &ticket, &length, &status, &code), fail);
  // Initialised, but without a route: the network code, nothing written.
  EXPECT_EQ(getTicket("l", "p", "en", &ticket, &length, &status, &code), static_cast<int>(0x80078A04u));
  EXPECT_EQ(ticket, nullptr);
  EXPECT_EQ(length, -1);
  // Outputs keep the values set above (nullptr, -1, 5), showing that a failing call writes
  // nothing.
  EXPECT_EQ(code, 5u);

  // 64 hex characters plus the terminating NUL.
  char text[65];
  EXPECT_EQ(getConsoleId(nullptr, 65), fail);
  EXPECT_EQ(getConsoleId(text, 0), fail);
  EXPECT_EQ(getConsoleId(text, 65), 0);
  EXPECT_STREQ(text, kConsoleId);
  // The text form returns -22 for a zero size; otherwise it returns the full length 64 while
  // writing only what fits. A 9-byte buffer gets the first 8 characters plus NUL.
  EXPECT_EQ(idText(text, 0), -22);
  EXPECT_EQ(idText(text, 9), 64);
  EXPECT_STREQ(text, "00000001");
  // Binary form, 32 bytes: byte i equals hex characters 2i and 2i+1 of kConsoleId. Byte 8 is "88"
  // at offset 16, byte 16 is "c9" at offset 32, byte 31 is "0b" at offset 62.
  unsigned char binary[32] = {};
  EXPECT_EQ(idBinary(nullptr), -22);
  EXPECT_EQ(idBinary(binary), 0);
  EXPECT_EQ(binary[8], 0x88);
  EXPECT_EQ(binary[16], 0xC9);
  EXPECT_EQ(binary[31], 0x0B);
  // Freeing a null ticket is accepted and returns 0.
  EXPECT_EQ(freeTicket(nullptr), 0);
  ::dlclose(library);
  ::unsetenv("TSL_QN_MACHINE_ID_FILE");
  ::unsetenv("TSL_QN_ROUTE_TABLE");
}

}  // namespace
