#include "station/station_config.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "text/file_stream.h"

namespace zorvane {

namespace {

constexpr const char* kImageKey = "image";

// The numbers of the lines that set key (or open the section [key]). The reader gives its items
// without their lines; an error must say where to look.
std::vector<int> LinesOf(const std::string& text, const std::string& key, bool section) {
    std::vector<int> found;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        CLI::detail::trim(line);
        if (section) {
            if (line == "[" + key + "]" || line == "[[" + key + "]]") {
                found.push_back(number);
            }
            continue;
        }
        std::string name = line.substr(0, line.find_first_of("=#"));
        CLI::detail::trim(name);
        CLI::detail::remove_quotes(name);
        if (name == key) {
            found.push_back(number);
        }
    }
    return found;
}

int LineOf(const std::string& text, const std::string& key, bool section) {
    const std::vector<int> lines = LinesOf(text, key, section);
    return lines.empty() ? 0 : lines.front();
}

// Where a file's item is, for an error: "FILE, line N: ".
std::string Where(const std::string& path, int line) {
    return line > 0 ? path + ", line " + std::to_string(line) + ": " : path + ": ";
}

void ApplyConfigFile(CLI::App& command, CLI::Option& image, const std::string& path) {
    std::string text;
    if (const int error = ReadFileText(path, text)) {
        throw CLI::ConfigError(path + ": " +
                               (error == EIO ? "cannot be read" : std::strerror(error)));
    }
    std::istringstream input(text);
    const std::vector<CLI::ConfigItem> items = CLI::ConfigTOML().from_config(input);
    // Taken before any key fills its option: what the command line gave wins.
    std::set<const CLI::Option*> given;
    for (const CLI::Option* option : command.get_options()) {
        if (option->count() > 0) {
            given.insert(option);
        }
    }
    std::set<const CLI::Option*> filled;
    for (const CLI::ConfigItem& item : items) {
        if (item.name == "--") {
            continue;  // the end of a section, whose start was refused already
        }
        if (item.name == "++") {
            const std::string section = CLI::detail::join(item.parents, ".");
            throw CLI::ConfigError(Where(path, LineOf(text, section, true)) + "unknown section [" +
                                   section + "]: the station's settings are keys at the top");
        }
        const std::string key = item.fullname();
        const int line = LineOf(text, key, false);
        if (key == "mqtt-password") {
            throw CLI::ConfigError(Where(path, line) +
                                   "a password is never kept in the settings: put it alone in a "
                                   "file only the station can read, and name that file with "
                                   "mqtt-password-file");
        }
        CLI::Option* option = nullptr;
        if (key == kImageKey) {
            option = &image;
        } else if (item.parents.empty() && key.rfind('-', 0) != 0) {
            option = command.get_option_no_throw("--" + key);
        }
        if (!option || !option->get_configurable()) {
            throw CLI::ConfigError(Where(path, line) + "unknown key \"" + key + "\"");
        }
        if (!filled.insert(option).second) {
            const std::vector<int> lines = LinesOf(text, key, false);
            throw CLI::ConfigError(Where(path, lines.empty() ? 0 : lines.back()) + "\"" + key +
                                   "\" is given again (first on line " + std::to_string(line) +
                                   ")");
        }
        if (given.count(option) > 0) {
            continue;
        }
        try {
            if (option->get_expected_min() == 0) {
                option->add_result(option->get_flag_value(key, CLI::ConfigTOML().to_flag(item)));
            } else {
                option->add_result(item.inputs);
            }
            option->run_callback();
        } catch (const CLI::Error& e) {
            throw CLI::ConfigError(Where(path, line) + e.what());
        }
    }
}

// value quoted as the reader takes it back; false when no quoting can carry it.
bool ConfigValue(const std::string& key, const std::string& value, std::string& quoted,
                 std::string& error) {
    // The reader takes any "#" for a comment's start, and knows no escapes.
    if (value.find('#') != value.npos ||
        (value.find('"') != value.npos && value.find('\'') != value.npos)) {
        error = key + " cannot be written to a settings file: \"" + value +
                "\" holds a \"#\", or both kinds of quotes";
        return false;
    }
    quoted = CLI::detail::convert_arg_for_ini(value);
    return true;
}

}  // namespace

CLI::Option* AddConfigOption(CLI::App& command, CLI::Option& image) {
    return command
        .add_option_function<std::string>(
            "--config",
            [&command, &image](const std::string& path) { ApplyConfigFile(command, image, path); },
            "Read the settings from FILE (TOML: a key per option, its long name without \"--\", "
            "the image as image = \"PATH\"); an option on the command line wins over its key")
        ->type_name("FILE")
        ->configurable(false);
}

bool StationConfigText(const CLI::App& command, const CLI::Option& image, std::string& text,
                       std::string& error) {
    std::string out =
        "# zorvane-cli station settings: zorvane-cli station --config FILE\n"
        "# (the broker's password, if any, stays in the file mqtt-password-file names)\n";
    for (const CLI::Option* option : command.get_options()) {
        if (!option->get_configurable()) {
            continue;
        }
        const std::string key = option == &image ? kImageKey : option->get_single_name();
        std::vector<std::string> values = option->reduced_results();
        if (values.empty() && !option->get_default_str().empty()) {
            values.push_back(option->get_default_str());
        }
        if (values.empty()) {
            continue;
        }
        out += key + " = ";
        // Many values (the bays) one to a line, under each other: the reader joins an array's
        // lines up to its closing bracket.
        const std::string indent(key.size() + 4, ' ');
        for (size_t i = 0; i < values.size(); ++i) {
            std::string quoted;
            if (!ConfigValue(key, values[i], quoted, error)) {
                return false;
            }
            if (values.size() > 1) {
                quoted = (i == 0 ? "[" : indent) + quoted + (i + 1 < values.size() ? "," : "]");
            }
            out += quoted + "\n";
        }
    }
    text = std::move(out);
    return true;
}

}  // namespace zorvane
