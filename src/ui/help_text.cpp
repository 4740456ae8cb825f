/*
 * Builds the text that --help prints from three pieces joined in a fixed order: the introduction
 * on how to name the program, the part for the platform it was built for, and the exit statuses.
 * The platform part is chosen when building, through _WIN32, so a build carries only one of the
 * two. The join is made once, on the first call, and kept for the rest of the process. The order
 * matters: the introduction ends mid-sentence and the platform part finishes it.
 */
#include "ui/help_text.h"

#include <string>

namespace ui {

namespace {

// Ends without a full stop, in the middle of its last sentence ("a dotted portal"), which each
// kPlatformHelp goes on with ("address would lose its last part"). A change to either end must
// keep both platform texts and this one fitting together, and nothing may be put between them.
constexpr std::string_view kIntro =
    "QuarnSetup installs Quarn Remote Control on this machine: Quarn Host, the side that is\n"
    "reached, or Quarn Guest, the console that reaches it.\n"
    "\n"
    "It takes everything it needs from its own file name, so copy or rename it to one of:\n"
    "  host,<portal address>,<configuration code>.exe   Quarn Host, enrolled with the portal\n"
    "  guest,<portal address>.exe                       Quarn Guest\n"
    "Keep the .exe ending: the name is read up to its last dot, so without it a dotted portal\n";

// Shared by both platforms and placed last. Its numbers must match the constants in exit_status.h,
// where 2 serves both for a licence declined and for a removal declined, and the usage errors that
// ParseOptions reports give 4.
constexpr std::string_view kExitStatus =
    "Exit status: 0 installed (with --uninstall: removed, or nothing to remove); 1 failed or not\n"
    "started; 2 license not accepted (with --uninstall: removal not confirmed); 3 another setup\n"
    "is running on this machine; 4 unknown or conflicting options, or a --log FILE that cannot\n"
    "be used; 5 cancelled.\n";

// How to run it, its options and the proxy, which the platforms say each in their own words.
#ifdef _WIN32
constexpr std::string_view kPlatformHelp =
    "address would lose its last part. A host's file name holds its configuration code: keep it\n"
    "in a folder that only administrators can open.\n"
    "\n"
    "Run it as an administrator. On a desktop it shows a wizard: the license agreement, then the\n"
    "installation's progress. Where no one could see a window (a service, a remote shell) it\n"
    "works in the console: it shows the license agreement and asks you to accept it (one line\n"
    "from standard input: y or yes accepts), then installs. Either way every step goes to\n"
    "QuarnSetup.log in the current folder (where that cannot be written, to\n"
    "%ProgramData%\\Quarn Setup\\Logs\\QuarnSetup.log, and the setup says so), and Cancel,\n"
    "Ctrl-C or closing the console cancels the installation and rolls it back.\n"
    "\n"
    "Options, for runs without anyone at the keyboard (they always work in the console):\n"
    "  --accept-license   accept the license agreement without showing it or asking\n"
    "  --json             write one JSON object per line to standard output: the run's lines\n"
    "                     and progress, then its outcome (needs --accept-license; with\n"
    "                     --uninstall, --yes; with --plan, nothing)\n"
    "  --status           list the Quarn products installed here (with --json as JSON lines);\n"
    "                     changes nothing; exit status 0 when the side the file name names\n"
    "                     (any, for a name without one) is installed, 1 when not\n"
    "  --uninstall        remove the Quarn product of the side the file name names (every Quarn\n"
    "                     product, for a name without one): its running programs are ended, the\n"
    "                     product removed, then its profile files and, for a guest, its qrc://\n"
    "                     handler; it lists what it will remove and asks first (y or yes goes\n"
    "                     on). Ctrl-C cancels and rolls the removal back\n"
    "  --yes              remove without asking (with --uninstall only; --uninstall --json\n"
    "                     needs it)\n"
    "  --plan             show what a run would do, changing nothing: asks the portal, downloads\n"
    "                     and checks the package as a run would, then reports the side, product,\n"
    "                     version and folder it would install and the products it would remove\n"
    "                     (with --json as JSON lines). Not with --accept-license; its log is\n"
    "                     QuarnSetup-plan.log. Exit status 0 a run would go ahead, 1 it would\n"
    "                     not, 3 another setup is running, 5 cancelled\n"
    "\n"
    "Options for any run:\n"
    "  --log FILE         append the log to FILE as well, each run starting with a line that\n"
    "                     says when, which version and which side (FILE may not be a link or a\n"
    "                     file that others may change; it is made for administrators alone when\n"
    "                     missing)\n"
    "  --wait-lock SECONDS\n"
    "                     when another setup is running, wait up to SECONDS (0 to 86400) for\n"
    "                     it to finish instead of leaving at once (3 still, when time is up)\n"
    "  --version          show the utility's version, alone\n"
    "  --help             show this text\n"
    "\n"
    "Through an HTTP proxy: set https_proxy (or HTTPS_PROXY) to http://<proxy>:<port>, and\n"
    "no_proxy (or NO_PROXY) to the hosts to reach directly, comma-separated. The proxy only\n"
    "tunnels: the portal's own certificate is still checked.\n"
    "\n";
#else
// The Unix-like build's part. Beside the wording of the Windows part it adds three things: the
// advice to start a host's setup through a symbolic link, since any user can read a command line
// with ps; which options need root, and that --status does not; and that sudo drops the proxy
// variables unless told to keep them. The --wait-lock range it gives must match
// kMaxWaitLockSeconds, and the pairings it describes must match the checks in command_line.cpp.
constexpr std::string_view kPlatformHelp =
    "address would lose its last part.\n"
    "\n"
    "Any user of the machine can read a running program's command line (ps), so start a host's\n"
    "setup through a symbolic link of another name, such as QuarnSetup, kept with the file in a\n"
    "folder only root can open: the name is read from the file the link leads to.\n"
    "\n"
    "Run it as root. With a display (an X display that DISPLAY names) it shows a wizard: the\n"
    "license agreement, then the installation's progress. Without one it works in the terminal:\n"
    "it shows the license agreement and asks you to accept it (one line from standard input: y\n"
    "or yes accepts), then installs. Either way every step goes to QuarnSetup.log in the current\n"
    "directory (where that cannot be written, to /var/log/quarn-setup/QuarnSetup.log, and the\n"
    "setup says so), and Cancel, Ctrl-C or SIGTERM cancels the installation and rolls it back.\n"
    "\n"
    "Options, for runs without anyone at the keyboard (they always work in the terminal):\n"
    "  --accept-license   accept the license agreement without showing it or asking\n"
    "  --json             write one JSON object per line to standard output: the run's lines\n"
    "                     and progress, then its outcome (needs --accept-license; with\n"
    "                     --uninstall, --yes; with --plan, nothing)\n"
    "  --status           list the Quarn products installed here (with --json as JSON lines);\n"
    "                     needs no root, changes nothing; exit status 0 when the side the file\n"
    "                     name names (any, for a name without one) is installed, 1 when not\n"
    "  --uninstall        remove the Quarn product of the side the file name names (every Quarn\n"
    "                     product, for a name without one): its running programs are ended, the\n"
    "                     product removed, then its profile files and, for a guest, its qrc://\n"
    "                     handler; it lists what it will remove and asks first (y or yes goes\n"
    "                     on). Needs root; Ctrl-C or SIGTERM cancels and rolls the removal back\n"
    "  --yes              remove without asking (with --uninstall only; --uninstall --json\n"
    "                     needs it)\n"
    "  --plan             show what a run would do, changing nothing: asks the portal, downloads\n"
    "                     and checks the package as a run would, then reports the side, product,\n"
    "                     version and folder it would install and the products it would remove\n"
    "                     (with --json as JSON lines). Needs root, not --accept-license; its\n"
    "                     log is QuarnSetup-plan.log. Exit status 0 a run would go ahead, 1 it\n"
    "                     would not, 3 another setup is running, 5 cancelled\n"
    "\n"
    "Options for any run:\n"
    "  --log FILE         append the log to FILE as well, each run starting with a line that\n"
    "                     says when, which version and which side (FILE may not be a link or\n"
    "                     another user's file; it is made for root alone when missing)\n"
    "  --wait-lock SECONDS\n"
    "                     when another setup is running, wait up to SECONDS (0 to 86400) for\n"
    "                     it to finish instead of leaving at once (3 still, when time is up)\n"
    "  --version          show the utility's version, alone\n"
    "  --help             show this text\n"
    "\n"
    "Through an HTTP proxy: set https_proxy (or HTTPS_PROXY) to http://<proxy>:<port>, and\n"
    "no_proxy (or NO_PROXY) to the hosts to reach directly, comma-separated. The proxy only\n"
    "tunnels: the portal's own certificate is still checked. sudo keeps these variables only\n"
    "when told to, for example: sudo --preserve-env=https_proxy,no_proxy\n"
    "\n";
#endif

}  // namespace

std::string_view HelpText() {
    // A function-local static is built on the first call, once, and safely even when two threads
    // make that call together.
    static const std::string text =
        std::string(kIntro) + std::string(kPlatformHelp) + std::string(kExitStatus);
    // The view points into the static string, so it stays valid for the rest of the process and
    // may be kept by the caller.
    return text;
}

}  // namespace ui
