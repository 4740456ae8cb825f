#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "portal_data.h"

namespace devportal {

struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // wire order

    // The first header of that name, any case.
    const std::string* Header(const std::string& name) const;
};

struct TextAnswer {
    unsigned status = 200;
    std::string contentType;
    std::string body;
    std::string location{};  // for a redirect
};

// A file to stream. Delivery variants (framing, redirects, failures part-way) belong here, so the
// server's one sending loop can honour them.
struct FileAnswer {
    std::filesystem::path path;
    bool chunked = false;  // sent in chunks, without a length
    // What the request asked for ("Range", "If-Range"; empty when it did not) and how the
    // portal treats that: parts honoured, validators sent (and checked), validators that change
    // with every answer (and an If-Range that is not checked, as a careless server would).
    std::string range{};
    std::string ifRange{};
    bool ranges = true;
    bool validators = true;
    bool newValidator = false;
    std::optional<std::uint64_t>
        dropAfter{};  // bytes of the body after which the connection is cut
};

// Say nothing and hold the connection until the client or the server gives up.
struct StallAnswer {};

using Answer = std::variant<TextAnswer, FileAnswer, StallAnswer>;

// What the portal answers to request; secondsNow is the machine's clock.
Answer AnswerTo(const Request& request, const PortalData& data, std::int64_t secondsNow);

TextAnswer HtmlAnswer(unsigned status, const std::string& title);

}  // namespace devportal
