#include "station/station_config.h"

#include "station/settings_toml.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <tuple>

#include "station/earlier_settings.h"
#include "text/code_point.h"
#include "text/small_file.h"

namespace zorvane {

namespace {

constexpr const char* kImageKey = "image";

// What a key's value must be, from the option it fills.
enum class Kind { Flag, Strings, Integer, Text };

Kind KindOf(const CLI::Option& option) {
    if (option.get_expected_min() == 0) {
        return Kind::Flag;
    }
    if (option.get_items_expected_max() > 1) {
        return Kind::Strings;
    }
    // CLI11 names an option's type after the variable it fills ("INT:INT in [0 - 60000]").
    const std::string type = option.get_type_name().substr(0, option.get_type_name().find(':'));
    return type == "INT" || type == "UINT" ? Kind::Integer : Kind::Text;
}

// Where a file's item is, for an error: "FILE, line N: ".
std::string Where(const std::string& path, int64_t line) {
    return line > 0 ? path + ", line " + std::to_string(line) + ": " : path + ": ";
}

std::string TypeText(const toml::node& node) {
    if (node.is_array_of_tables()) {
        return "a list of tables";
    }
    switch (node.type()) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "a list";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a number with a fraction";
        case toml::node_type::boolean:
            return "true or false";
        default:
            return "a date or time";
    }
}

// A string that can stand for an option's value: a NUL would cut it short.
std::string TextOf(const std::string& path, const std::string& key, const toml::node& node) {
    const std::string& text = node.as_string()->get();
    if (text.find('\0') != text.npos) {
        throw CLI::ConfigError(Where(path, node.source().begin.line) + "\"" + key +
                               "\" holds a NUL character");
    }
    return text;
}

// The option's results from its key's value, refused when the value is not of the option's kind.
// earlier: the file is one the earlier writer made, which wrote true and false bare for a string.
std::vector<std::string> ValuesOf(const std::string& path, const std::string& key,
                                  const CLI::Option& option, const toml::node& node, bool earlier) {
    const int64_t line = node.source().begin.line;
    const auto refuse = [&](const std::string& wanted, const toml::node& got) {
        return CLI::ConfigError(Where(path, got.source().begin.line) + "\"" + key + "\" takes " +
                                wanted + ", not " + TypeText(got));
    };
    switch (KindOf(option)) {
        case Kind::Flag:
            if (!node.is_boolean()) {
                throw refuse("true or false", node);
            }
            return {option.get_flag_value(key, *node.as_boolean() ? "true" : "false")};
        case Kind::Integer:
            if (!node.is_integer()) {
                throw refuse("an integer", node);
            }
            return {std::to_string(node.as_integer()->get())};
        case Kind::Text:
            // A number for a text (web = 8080, mqtt-user = 1234) as the earlier writer wrote it:
            // its decimal text. In hexadecimal, octal or binary it would read as another text.
            if (node.is_integer()) {
                if (node.as_integer()->flags() != toml::value_flags::none) {
                    throw CLI::ConfigError(Where(path, line) + "\"" + key +
                                           "\" takes a string, not an integer in hexadecimal, "
                                           "octal or binary: put it between quotes");
                }
                return {std::to_string(node.as_integer()->get())};
            }
            if (earlier && node.is_boolean()) {
                return {*node.as_boolean() ? "true" : "false"};
            }
            if (!node.is_string()) {
                throw refuse("a string", node);
            }
            return {TextOf(path, key, node)};
        case Kind::Strings:
            break;
    }
    // A lone string for a list: as --print-config wrote a single bay before lists were typed.
    if (node.is_string()) {
        return {TextOf(path, key, node)};
    }
    const toml::array* items = node.as_array();
    if (!items || node.is_array_of_tables()) {
        throw refuse("a list of strings", node);
    }
    std::vector<std::string> values;
    for (const toml::node& item : *items) {
        if (!item.is_string()) {
            throw CLI::ConfigError(Where(path, item.source().begin.line) + "\"" + key +
                                   "\" takes a list of strings: item " +
                                   std::to_string(values.size() + 1) + " is " + TypeText(item));
        }
        values.push_back(TextOf(path, key, item));
    }
    if (values.empty()) {
        throw CLI::ConfigError(Where(path, line) + "\"" + key + "\" is an empty list");
    }
    return values;
}

// For the one fault a person makes most, a key set twice: the parser says only where the second
// one is. The lines before it hold the first.
std::optional<std::string> GivenAgain(const std::string& text, const toml::parse_error& error) {
    const int64_t line = error.source().begin.line;
    if (std::string(error.description()).find("cannot redefine existing") == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream lines(text);
    std::string before, at;
    for (int64_t n = 1; std::getline(lines, at) && n < line; ++n) {
        before += at + "\n";
    }
    try {
        const toml::table first = toml::parse(before);
        const toml::table again = toml::parse(at);
        if (again.size() != 1) {
            return std::nullopt;
        }
        const auto found = first.find(again.cbegin()->first.str());
        if (found == first.cend() || found->second.is_table()) {
            return std::nullopt;
        }
        return "\"" + std::string(found->first.str()) + "\" is given again (first on line " +
               std::to_string(found->first.source().begin.line) + ")";
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

toml::table ParseSettings(const std::string& path, const std::string& text) {
    try {
        return toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        const int64_t line = e.source().begin.line;
        if (std::optional<std::string> again = GivenAgain(text, e)) {
            throw CLI::ConfigError(Where(path, line) + *again);
        }
        std::string why(e.description());
        if (why.find("escape sequence") != why.npos) {
            why +=
                " (a backslash in a string between double quotes starts an escape: write "
                "\\\\, or put a Windows path between single quotes, 'C:\\images\\fw.bin')";
        }
        throw CLI::ConfigError(Where(path, line) + "not valid TOML: " + why);
    }
}

void ApplyConfigFile(CLI::App& command, CLI::Option& image, const std::string& path) {
    std::string text;
    if (std::optional<std::string> why = ReadSmallFile(path, text)) {
        throw CLI::ConfigError(path + (why->front() == ':' ? "" : " ") + *why);
    }
    // A file of the earlier writer, whose strings knew no escapes, is read as it meant them.
    const bool earlier = IsEarlierSettings(text);
    if (earlier) {
        text = EarlierSettingsAsToml(text);
    }
    const toml::table table = ParseSettings(path, text);
    // Taken before any key fills its option: what the command line gave wins.
    std::set<const CLI::Option*> given;
    for (const CLI::Option* option : command.get_options()) {
        if (option->count() > 0) {
            given.insert(option);
        }
    }
    // The table is kept in the order of its keys; a person reads errors in the file's order.
    std::vector<std::tuple<int64_t, std::string, const toml::node*>> keys;
    for (const auto& [key, node] : table) {
        keys.emplace_back(key.source().begin.line, std::string(key.str()), &node);
    }
    std::sort(keys.begin(), keys.end());
    for (const auto& [line, key, node] : keys) {
        if (key == "mqtt-password") {
            throw CLI::ConfigError(Where(path, line) +
                                   "a password is never kept in the settings: put it alone in a "
                                   "file only the station can read, and name that file with "
                                   "mqtt-password-file");
        }
        CLI::Option* option = nullptr;
        if (key == kImageKey) {
            option = &image;
        } else if (!key.empty() && key.front() != '-') {
            option = command.get_option_no_throw("--" + key);
        }
        if ((node->is_table() && !node->as_table()->is_inline()) || node->is_array_of_tables()) {
            throw CLI::ConfigError(Where(path, line) + "unknown section [" + key +
                                   "]: the station's settings are keys at the top");
        }
        if (!option || !option->get_configurable()) {
            throw CLI::ConfigError(Where(path, line) + "unknown key \"" + key + "\"");
        }
        std::vector<std::string> values = ValuesOf(path, key, *option, *node, earlier);
        if (given.count(option) > 0) {
            continue;
        }
        try {
            option->add_result(values);
            option->run_callback();
        } catch (const CLI::Error& e) {
            throw CLI::ConfigError(Where(path, line) + e.what());
        }
    }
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
    // Strings between double quotes, escaped on one line each: TOML's most plain form, which any
    // reader takes.
    constexpr toml::format_flags flags = toml::toml_formatter::default_flags &
                                         ~toml::format_flags::allow_literal_strings &
                                         ~toml::format_flags::allow_multi_line_strings &
                                         ~toml::format_flags::allow_real_tabs_in_strings;
    std::string out = std::string(kSettingsFirstLine) +
                      "\n# (the broker's password, if any, stays in the file mqtt-password-file "
                      "names)\n";
    toml::table all;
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
        for (const std::string& value : values) {
            if (!IsUtf8(value)) {
                error = key +
                        " cannot be written to a settings file: a TOML file holds UTF-8 "
                        "text, and this value is not";
                return false;
            }
        }
        toml::table one;
        switch (KindOf(*option)) {
            case Kind::Flag:
                one.insert(key, CLI::detail::to_flag_value(values.front()) > 0);
                break;
            case Kind::Integer:
                try {
                    one.insert(key, static_cast<int64_t>(std::stoll(values.front())));
                    break;
                } catch (const std::exception&) {
                    error = key + " cannot be written to a settings file: \"" + values.front() +
                            "\" is not an integer";
                    return false;
                }
            case Kind::Strings: {
                // One to a line, under each other, as a person lists bays.
                toml::array items;
                std::string list = key + " = [";
                const std::string indent(key.size() + 4, ' ');
                for (size_t i = 0; i < values.size(); ++i) {
                    std::ostringstream item;
                    item << toml::toml_formatter(toml::value<std::string>(values[i]), flags);
                    list += (i == 0 ? "" : ",\n" + indent) + item.str();
                    items.push_back(values[i]);
                }
                out += list + "]\n";
                all.insert(key, std::move(items));
                continue;
            }
            case Kind::Text:
                one.insert(key, values.front());
                break;
        }
        std::ostringstream line;
        line << toml::toml_formatter(one, flags) << "\n";
        out += line.str();
        all.insert(key, *one.get(key));
    }
    // Read back before it is given out: the file must say what is in effect, to any reader.
    try {
        if (toml::parse(out) != all) {
            error =
                "The settings in effect cannot be written as a settings file that reads back "
                "the same.";
            return false;
        }
    } catch (const toml::parse_error& e) {
        error = "The settings in effect cannot be written as a settings file: " +
                std::string(e.description());
        return false;
    }
    text = std::move(out);
    return true;
}

}  // namespace zorvane
