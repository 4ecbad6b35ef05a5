// The official MCP TypeScript SDK as the client of the fixture server, over streamable HTTP,
// the legacy event stream and standard input and output.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The fixture server as a child process, stopped with SIGTERM on destruction.
class server_process {
 public:
  // Returns once the child has printed its first line, so the server can be used right away. If
  // that line does not come or reads differently, the port stays 0, which the tests check before
  // going on.
  explicit server_process(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::freopen("/dev/null", "w", stderr);
      std::vector<char*> argv{const_cast<char*>(MCP_TEST_SERVER)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(MCP_TEST_SERVER, argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and buffered output inherited
      // from the test program.
      _exit(127);
    }
    // With the parent's write end closed, a child that dies early gives end of file instead of a
    // wait for the timeout.
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // "listening on " is 13 characters; the port follows.
    if (line.rfind("listening on ", 0) == 0) port_ = std::stoi(line.substr(13));
  }
  ~server_process() {
    // The check matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Collects the child so that it does not stay behind as a zombie.
      waitpid(pid_, &status, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs the SDK client script and returns its standard output.
std::string run_client(std::string const& kind, std::string const& target, std::string const& token = "") {
  // Error output is merged in, so a comparison with "OK\n" also fails on a stray warning.
  std::string command = "MCP_NODE_MODULES='" MCP_NODE_MODULES "' node '" MCP_TS_DIR "/client.mjs' " + kind + " '" +
                        target + "'" + (token.empty() ? "" : " '" + token + "'") + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run node";
  std::string out;
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  pclose(pipe);
  return out;
}

bool sdk_installed() { return access(MCP_NODE_MODULES "/@modelcontextprotocol/sdk/package.json", R_OK) == 0; }

TEST(TypeScriptSdkClient, StreamableHttp) {
  ASSERT_TRUE(sdk_installed()) << "run scripts/setup.sh to install the test peers";
  // Port 0 lets the system pick a free one, so runs don't collide; the real number comes from the
  // server's first line.
  server_process server({"--port", "0"});
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(run_client("streamable", "http://127.0.0.1:" + std::to_string(server.port()) + "/mcp"), "OK\n");
}

TEST(TypeScriptSdkClient, StreamableHttpWithBearerToken) {
  ASSERT_TRUE(sdk_installed());
  server_process server({"--port", "0", "--token", "s3cret"});
  ASSERT_GT(server.port(), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/mcp";
  EXPECT_EQ(run_client("streamable", url, "s3cret"), "OK\n");
  // Same server, so only the token differs from the run that succeeded.
  EXPECT_NE(run_client("streamable", url, "wrong").find("FAIL"), std::string::npos);
}

TEST(TypeScriptSdkClient, LegacyServerSentEvents) {
  ASSERT_TRUE(sdk_installed());
  server_process server({"--port", "0"});
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(run_client("sse", "http://127.0.0.1:" + std::to_string(server.port()) + "/sse"), "OK\n");
}

TEST(TypeScriptSdkClient, StandardInputAndOutput) {
  ASSERT_TRUE(sdk_installed());
  // No server_process here: the client gets the path of the server program instead of a url.
  EXPECT_EQ(run_client("stdio", MCP_TEST_SERVER), "OK\n");
}

}  // namespace
