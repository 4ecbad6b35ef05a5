// connections.json as found on disk: any text loads or is refused without a crash, and what
// the store then writes of the loaded profiles loads again with the same profiles (a file that
// does not load at the next start leaves the store empty and read-only).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/profiles_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace xq::torvan;
    ProfilesFile const file = parseProfilesFile(std::string(reinterpret_cast<char const*>(data), size));
    if (!file.ok) return 0;
    std::string const written = profilesFileText(file.profiles, file.lastSelectedProfileId);
    ProfilesFile const again = parseProfilesFile(written);
    if (!again.ok || again.profiles.size() != file.profiles.size() ||
        profilesFileText(again.profiles, again.lastSelectedProfileId) != written) {
        std::fprintf(stderr, "written profiles do not load back:\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
