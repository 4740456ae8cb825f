#pragma once

namespace ui {

// While it lives, standard output and standard error carry the setup's bytes as they are: UTF-8
// text whose lines end in a line feed, the same bytes on every platform, which a console shows as
// UTF-8. What it changed of the console is put back when it ends.
// Threads: the main thread, one object at a time, made before anything is written.
class StandardStreams {
public:
    StandardStreams();
    ~StandardStreams();

    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;
};

}  // namespace ui
