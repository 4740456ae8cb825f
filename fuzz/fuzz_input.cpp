/*
 * Gives each fuzz target three helpers: a log sink that formats records and drops them, a
 * conversion of raw input into a string, and a property check that aborts.
 */
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>

#include <boost/log/core/core.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

void DiscardLog() {
    namespace sinks = boost::log::sinks;
    // A text backend without streams formats each record and writes it nowhere.
    boost::log::core::get()->add_sink(
        boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>());
}

std::string InputText(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

void Require(bool holds, std::string_view what) {
    if (holds) return;
    // The %.*s form prints a string_view that need not end in a NUL.
    std::fprintf(stderr, "broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}
