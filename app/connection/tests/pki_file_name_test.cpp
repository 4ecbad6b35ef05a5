// Certificate and key file names from settings stay inside the PKI folder's own folders.

#include <gtest/gtest.h>

#include "connection/pki_file_name.hpp"
#include "pki_test_support.hpp"

namespace xq::torvan {
namespace {

using namespace testing;

TEST(PkiFileName, OnlyPlainNamesAreJoinedIntoTheOwnFolders) {
    fs::path const root = "/home/u/.config/xqTorvan/pki";
    EXPECT_EQ(ownCertificatePath(root, "Torvan-client.der"), root / "ApplCerts/own/certs/Torvan-client.der");
    EXPECT_EQ(ownPrivateKeyPath(root, "Torvan-client-key.pem"), root / "ApplCerts/own/private/Torvan-client-key.pem");
    EXPECT_EQ(ownCertificatePath(root, "..hidden.der"), root / "ApplCerts/own/certs/..hidden.der");

    for (std::string const& name : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                                    std::string("../../../../etc/passwd"), std::string("/etc/passwd"),
                                    std::string("a/b.der"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isPlainPkiFileName(name));
        // The message shows the name as far as text goes (up to a NUL).
        std::string const message = "PKI: expected a plain file name: " + std::string(name.c_str());
        EXPECT_EQ(runtimeErrorText([&] { ownCertificatePath(root, name); }), message);
        EXPECT_EQ(runtimeErrorText([&] { ownPrivateKeyPath(root, name); }), message);
    }
}

}  // namespace
}  // namespace xq::torvan
