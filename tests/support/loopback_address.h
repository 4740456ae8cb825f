#pragma once

#include <string>

// A loopback address (127.a.b.c) for one server of a test, different from the one before it in
// this process and, mostly, from those of test processes running beside it; a server that finds
// its address taken asks for the next one.
std::string NextLoopbackAddress();
