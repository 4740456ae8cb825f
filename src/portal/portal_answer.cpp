#include "portal/portal_answer.h"

#include <sstream>

#include <boost/property_tree/json_parser.hpp>

namespace portal {

namespace {

using boost::property_tree::json_parser_error;

// The deepest nesting of arrays and objects, brackets inside strings not counted; stops counting
// once the limit is passed. Malformed text is left for the reader to refuse.
int NestingDepth(const std::string& body, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : body) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest && (deepest = depth) > limit) break;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

boost::property_tree::ptree ReadPortalAnswer(const std::string& body) {
    if (body.size() > kMaxPortalAnswerBytes) {
        throw json_parser_error("answer larger than any portal answer", "", 0);
    }
    if (NestingDepth(body, kMaxPortalAnswerDepth) > kMaxPortalAnswerDepth) {
        throw json_parser_error("answer nested deeper than any portal answer", "", 0);
    }
    boost::property_tree::ptree document;
    std::istringstream stream(body);
    boost::property_tree::read_json(stream, document);
    return document;
}

}  // namespace portal
