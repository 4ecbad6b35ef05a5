// settings.json as found on disk: any text loads or is refused without a crash, and the text
// the store would write of what it loaded loads again to the same settings.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "store/settings_store.hpp"

namespace {

// One file per fuzzing process, rewritten for every input.
std::string const& scratchPath() {
    static std::string const path = [] {
        char pattern[] = "/tmp/xq-fuzz-settings-XXXXXX";
        int const fd = ::mkstemp(pattern);
        if (fd < 0) std::abort();
        ::close(fd);
        return std::string(pattern);
    }();
    return path;
}

void writeScratch(char const* data, std::size_t size) {
    std::ofstream out(scratchPath(), std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    writeScratch(reinterpret_cast<char const*>(data), size);
    xq::torvan::SettingsStore const loaded(scratchPath());
    if (!loaded.loadOk) return 0;
    std::string const written = loaded.json();
    writeScratch(written.data(), written.size());
    xq::torvan::SettingsStore const again(scratchPath());
    if (!again.loadOk || again.json() != written) {
        std::fprintf(stderr, "written settings do not load back:\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
