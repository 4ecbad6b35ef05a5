// What a failed decode threw, in a form a table of cases can compare against.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "requests/operation_request.hpp"

namespace xq::torvan::decoding_test {

struct DecodeFailure {
    // "" (decoded), "invalid_argument", "out_of_range" or "type_error".
    std::string kind;
    // The text of an invalid_argument, or the JSON library's error id.
    std::string text;
    int id = 0;
};

template <class Decode>
DecodeFailure failureOf(Decode&& decode) {
    try {
        decode();
    } catch (std::invalid_argument const& e) {
        return {"invalid_argument", e.what(), 0};
    } catch (nlohmann::ordered_json::out_of_range const& e) {
        return {"out_of_range", e.what(), e.id};
    } catch (nlohmann::ordered_json::type_error const& e) {
        return {"type_error", e.what(), e.id};
    }
    return {};
}

inline DecodeFailure decodeFailure(std::string const& requestText) {
    return failureOf([&] { OperationRequest::decode(nlohmann::ordered_json::parse(requestText)); });
}

inline OperationRequest decodeText(std::string const& requestText) {
    return OperationRequest::decode(nlohmann::ordered_json::parse(requestText));
}

// The record of kind K in a decoded request.
template <OperationKind K>
auto const& record(OperationRequest const& request) {
    return std::get<static_cast<std::size_t>(K)>(*request.request);
}

}  // namespace xq::torvan::decoding_test
