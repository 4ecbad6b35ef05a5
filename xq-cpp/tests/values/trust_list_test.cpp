/*
 * Checks that adding one trust list to another builds a union without duplicates, and that
 * removing one drops its matching entries. Both tests make certificates from short literals,
 * change the target in place and read it back as strings, so one comparison covers content, order
 * and duplicates. The selection mask and byte total are checked alongside, and a list is also
 * passed to itself.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <xq/types/trust_list_data_type.hpp>

namespace {

// The length stops before the terminating NUL, so "crl" counts as 3 bytes in the size checks.
xq::ByteString cert(char const* text) {
    return xq::ByteString{reinterpret_cast<unsigned char const*>(text), std::char_traits<char>::length(text)};
}

std::vector<std::string> entries(xq::array<xq::ByteString> const& list) {
    std::vector<std::string> out;
    for (xq::ByteString const& entry : list) {
        out.emplace_back(reinterpret_cast<char const*>(entry.data), entry.length);
    }
    return out;
}

using Texts = std::vector<std::string>;

TEST(TrustList, AddAppendsMissingEntriesOfTheSelectedLists) {
    xq::TrustListDataType target;
    target.specifiedLists = UA_TRUSTLISTMASKS_TRUSTEDCERTIFICATES;
    target.trustedCertificates.push_back(cert("A"));

    xq::TrustListDataType source;
    source.specifiedLists = UA_TRUSTLISTMASKS_TRUSTEDCERTIFICATES | UA_TRUSTLISTMASKS_ISSUERCRLS;
    source.trustedCertificates.push_back(cert("B"));
    source.trustedCertificates.push_back(cert("A"));
    source.trustedCertificates.push_back(cert("B"));
    source.issuerCrls.push_back(cert("crl"));
    // Not selected by the source's mask: ignored.
    source.trustedCrls.push_back(cert("ignored"));

    // A is already present and B occurs twice in the source, so just one B is appended.
    target.add(source);
    EXPECT_EQ(entries(target.trustedCertificates), (Texts{"A", "B"}));
    EXPECT_EQ(entries(target.issuerCrls), (Texts{"crl"}));
    EXPECT_TRUE(target.trustedCrls.empty());
    EXPECT_EQ(target.specifiedLists,
              std::uint32_t(UA_TRUSTLISTMASKS_TRUSTEDCERTIFICATES | UA_TRUSTLISTMASKS_ISSUERCRLS));
    // A and B take one byte each and "crl" three: 1 + 1 + 3 = 5.
    EXPECT_EQ(target.sizeInBytes(), 5u);

    target.add(source);
    EXPECT_EQ(entries(target.trustedCertificates), (Texts{"A", "B"}));
    // Here the list being read is also the one being extended.
    target.add(target);
    EXPECT_EQ(entries(target.issuerCrls), (Texts{"crl"}));
}

TEST(TrustList, RemoveDropsMatchingEntriesFromEveryList) {
    xq::TrustListDataType target;
    target.specifiedLists = UA_TRUSTLISTMASKS_ALL;
    for (char const* name : {"A", "B", "C", "D"}) {
        target.trustedCertificates.push_back(cert(name));
    }
    target.issuerCertificates.push_back(cert("I"));

    xq::TrustListDataType gone;
    gone.trustedCertificates.push_back(cert("B"));
    gone.trustedCertificates.push_back(cert("D"));
    gone.trustedCertificates.push_back(cert("unknown"));
    gone.issuerCertificates.push_back(cert("I"));

    // No mask was set on gone, yet its entries are still removed.
    target.remove(gone);
    EXPECT_EQ(entries(target.trustedCertificates), (Texts{"A", "C"}));
    EXPECT_TRUE(target.issuerCertificates.empty());
    EXPECT_EQ(target.issuerCertificates.data, nullptr);
    EXPECT_EQ(target.specifiedLists, std::uint32_t(UA_TRUSTLISTMASKS_ALL));
    EXPECT_EQ(target.sizeInBytes(), 2u);

    // The compacted storage is still the stack's to copy and free.
    xq::TrustListDataType copy(target);
    EXPECT_EQ(entries(copy.trustedCertificates), (Texts{"A", "C"}));
    // Self-removal must cope with the operand shrinking during the comparison.
    target.remove(target);
    EXPECT_TRUE(target.trustedCertificates.empty());
    EXPECT_EQ(target.sizeInBytes(), 0u);
}

}  // namespace
