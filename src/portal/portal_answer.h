#pragma once

#include <cstddef>
#include <string>

#include <boost/property_tree/ptree.hpp>

namespace portal {

// No portal answer comes near these: getInfo, the time and the configuration are a few hundred
// bytes, nested three levels at most.
inline constexpr std::size_t kMaxPortalAnswerBytes = 1 << 20;
inline constexpr int kMaxPortalAnswerDepth = 64;

// Reads a portal answer's JSON body into a tree. A body that is not JSON, larger than
// kMaxPortalAnswerBytes or nested deeper than kMaxPortalAnswerDepth throws
// boost::property_tree::json_parser_error: the reader and the tree's copies recurse once per
// level, so a hostile body must never reach them.
boost::property_tree::ptree ReadPortalAnswer(const std::string& body);

}  // namespace portal
