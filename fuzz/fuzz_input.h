#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What every fuzz target shares.

// Keeps the process-wide log quiet but working: lines are formatted as in a run, then dropped, so
// the code that builds them is tried too without writing a file per input.
void DiscardLog();

// The input as text, NULs and all.
std::string InputText(const std::uint8_t* data, std::size_t size);

// Stops the process so that libFuzzer reports the input, when a property every input must keep
// does not hold.
void Require(bool holds, std::string_view what);
