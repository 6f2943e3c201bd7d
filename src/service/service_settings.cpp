/*
 * Checks a service's name, builds and takes apart its command line, and derives its log path, all
 * by text and path work without touching the system. ServiceCommandLine and
 * ParseServiceCommandLine are a pair: the order and number of arguments one writes are what the
 * other demands, so they must change together.
 */
#include "service/service_settings.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "text/command_line.h"
#include "text/utf8_path.h"

namespace zorvane {

namespace {

constexpr size_t kServiceNameMax = 64;

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: std::tolower is undefined for a negative char, which a
               // non-ASCII byte can be.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The file name of a Windows path, which may use either slash.
std::string FileOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool CheckServiceName(const std::string& name, std::string& error) {
    const auto plain = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    };
    // The empty test must come first, since front() needs a character. A name of 64 bytes passes,
    // one of 65 does not.
    if (name.empty() || name.size() > kServiceNameMax ||
        !std::isalnum(static_cast<unsigned char>(name.front())) ||
        !std::all_of(name.begin(), name.end(), plain)) {
        error = "Service name \"" + name +
                "\": use letters, digits, '.', '-' and '_' only, starting with a letter or digit, "
                "at most " +
                std::to_string(kServiceNameMax) + " characters (it also names the log file).";
        return false;
    }
    return true;
}

std::string ServiceCommandLine(const std::string& program, const std::string& name,
                               const std::string& config) {
    // The program quoted always: an unquoted path with a blank is the classic hijack of a
    // service's command line (C:\Program.exe).
    std::string line = "\"" + program + "\"";
    for (const std::string& arg :
         {std::string("service"), std::string("run"), name, std::string("--config"), config}) {
        line += ' ' + QuoteCommandArgument(arg);
    }
    return line;
}

std::optional<ServiceCommand> ParseServiceCommandLine(const std::string& line,
                                                      const std::string& programFile) {
    const std::vector<std::string> args = SplitCommandLine(line);
    // The count is tested before any index is used. For example, "C:\st\a.exe" service run bay1
    // --config C:\st\s.json splits into six, with bay1 at 3 and the settings path at 5.
    if (args.size() != 6 || !SameIgnoringCase(FileOf(args[0]), programFile) ||
        args[1] != "service" || args[2] != "run" || args[4] != "--config") {
        return std::nullopt;
    }
    return ServiceCommand{args[0], args[3], args[5]};
}

std::string ServiceLogPath(const std::string& name, const std::string& reportPath,
                           const std::string& configPath) {
    const std::string& beside = reportPath.empty() ? configPath : reportPath;
    // The suffix is appended, not swapped for an extension, so a dotted name stays whole: bay.1
    // with the report /var/st/r.txt gives /var/st/bay.1.log.
    return PathUtf8(Utf8Path(beside).parent_path() / Utf8Path(name + ".log"));
}

}  // namespace zorvane
