#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

// File operations of the scheme handler that report errno values, so the caller can pass the
// system's reason on instead of an exception.
namespace uri_scheme::xdg {

// 0 with the whole file in content, or errno (ENOENT when there is no such file).
int ReadWholeFile(const boost::filesystem::path& path, std::string& content);

// Replaces the file, creating its folders first, so that it is either wholly old or wholly new: a
// temporary file beside it, flushed to disk, renamed over it. A link is followed so it stays a
// link; an existing file keeps its mode and owner, a new one is readable by everyone.
int ReplaceFile(const boost::filesystem::path& path, const std::string& content);

// 0, or errno (ENOENT when there was no such file).
int RemoveFile(const boost::filesystem::path& path);

}  // namespace uri_scheme::xdg
