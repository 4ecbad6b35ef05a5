// MCP JSON-RPC over standard input: any input lines are answered line by line or refused with
// a JSON-RPC error, never a crash, and every answer line is one JSON value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "mcp/server.hpp"
#include "mcp/tool_builder.hpp"

namespace {

mcp::server& stdioServer() {
  static mcp::server* const server = [] {
    mcp::server::configuration config;
    config.host = "127.0.0.1";
    config.port = 0;
    config.threadpool_size = 1;
    auto* s = new mcp::server(config);  // lives as long as the fuzzing process
    s->set_capabilities({{"tools", mcp::json::object()}});
    s->register_tool(mcp::tool_builder("echo").with_string_param("text", "Text to return").build(),
                     [](mcp::json const& args, std::string const&) {
                       return mcp::json::array({{{"type", "text"}, {"text", args.at("text").get<std::string>()}}});
                     });
    return s;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<char const*>(data), size));
  std::ostringstream out;
  std::ostringstream diagnostics;
  stdioServer().start_stdio(in, out, diagnostics);
  std::istringstream answers(out.str());
  std::string line;
  while (std::getline(answers, line)) {
    if (mcp::json::parse(line, nullptr, false).is_discarded()) {
      std::fprintf(stderr, "answer line is not JSON: %s\n", line.c_str());
      std::abort();
    }
  }
  return 0;
}
