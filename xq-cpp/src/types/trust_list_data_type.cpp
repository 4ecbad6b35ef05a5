// The trust-list set operations. The installed stack has no add/remove/size for
// TrustListDataType, so they are written here over the stack's array functions.
#include <xq/types/trust_list_data_type.hpp>

#include <array>
#include <cstdlib>
#include <limits>

#include <xq/types/status_code_exception.hpp>

namespace xq {

namespace {

using List = array<ByteString>;

// The four lists in the order of their mask bits (1, 2, 4, 8).
std::array<List*, 4> lists(TrustListDataType& t) {
    return {&t.trustedCertificates, &t.trustedCrls, &t.issuerCertificates, &t.issuerCrls};
}

std::array<List const*, 4> lists(TrustListDataType const& t) {
    return {&t.trustedCertificates, &t.trustedCrls, &t.issuerCertificates, &t.issuerCrls};
}

bool holds(List const& list, ByteString const& entry) {
    for (ByteString const& existing : list) {
        if (existing == entry) {
            return true;
        }
    }
    return false;
}

}  // namespace

void TrustListDataType::add(TrustListDataType const& other) {
    // Every grown list is built aside first and swapped in only when all of them succeeded,
    // so that a failure leaves this object as it was.
    std::array<List, 4> grown;
    auto const targets = lists(*this);
    auto const sources = lists(other);
    std::uint32_t added = 0;
    try {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            std::uint32_t const bit = 1u << i;
            if ((other.specifiedLists & bit) == 0) {
                continue;
            }
            added |= bit;
            grown[i] = *targets[i];
            for (ByteString const& entry : *sources[i]) {
                if (!holds(grown[i], entry)) {
                    ByteString copy(entry);
                    if (copy.length != entry.length) {
                        throw std::bad_alloc();
                    }
                    grown[i].push_back(std::move(copy));
                }
            }
        }
    } catch (std::bad_alloc const&) {
        throw StatusCodeException(UA_STATUSCODE_BADOUTOFMEMORY, "TrustListDataType::add failed");
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if ((added & (1u << i)) != 0) {
            targets[i]->swap(grown[i]);
        }
    }
    specifiedLists |= added;
}

void TrustListDataType::remove(TrustListDataType const& other) {
    auto const targets = lists(*this);
    auto const sources = lists(other);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        List& list = *targets[i];
        if (list.empty() || sources[i]->empty()) {
            continue;
        }
        // Compacts in place: the storage stays the stack's allocation, only shorter in use,
        // so removing never allocates and cannot fail.
        std::size_t kept = 0;
        for (std::size_t j = 0; j < list.size; ++j) {
            if (holds(*sources[i], list.data[j])) {
                UA_clear(&list.data[j], &UA_TYPES[UA_TYPES_BYTESTRING]);
            } else {
                list.data[kept++] = std::move(list.data[j]);
            }
        }
        list.size = kept;
        if (kept == 0) {
            std::free(list.data);
            list.data = nullptr;
        }
    }
}

std::uint32_t TrustListDataType::sizeInBytes() const {
    std::uint64_t total = 0;
    for (List const* list : lists(*this)) {
        for (ByteString const& entry : *list) {
            total += entry.length;
        }
    }
    return total > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(total);
}

}  // namespace xq
