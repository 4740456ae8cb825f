#pragma once

#include <string>

namespace logging {

// Opening the files the log goes to. The setup runs as root and the places come from outside (the
// current directory it is started in, a --log path), so none of them is taken on trust: a link in
// the file's own place is never followed, only a regular file is written, and the open never
// waits on a FIFO that someone put there. On Windows a link is any reparse point, a FIFO a pipe or
// a device, root the administrators, SYSTEM and the user the setup runs as, and a mode without
// bits for others an access list of the administrators and SYSTEM alone.

// An open file for the log, or why there is none (an administrator's words, without the path).
struct OpenedLogFile {
    int fd = -1;  // a C runtime descriptor (Windows too), owned by whoever takes it
    std::string problem;
};

// The run's log, name in folder, emptied or made anew (with mode, less the umask).
OpenedLogFile CreateRunLog(const std::string& folder, const std::string& name, unsigned mode);

// The machine's log folder at folder (the platform names it), made for root alone when it is
// missing. Empty, with why in problem, when it is not root's own or others may write to it: a log
// there could then be swapped or read by someone else.
std::string MachineLogFolder(const std::string& folder, std::string& problem);

// A file that the log is appended to as well, made (0600) when missing. Refused: a link in its
// own place, or among its folders one that another user owns; anything but a regular file; a file
// of another user, or one with further hard links, which root would otherwise write for them.
OpenedLogFile OpenLogCopy(const std::string& path);

}  // namespace logging
