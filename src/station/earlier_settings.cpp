#include "station/earlier_settings.h"

#include <algorithm>
#include <cstdio>

namespace zorvane::cli {

namespace {

constexpr std::string_view kBom = "\xef\xbb\xbf";

// line without the carriage return a Windows editor ends it with.
std::string_view WithoutCr(std::string_view line) {
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// A TOML string between double quotes that holds raw exactly.
std::string Escaped(std::string_view raw) {
    std::string out = "\"";
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\\' || ch == '"') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// A character of a bare word: a key, or a value the earlier writer did not quote.
bool IsBare(char c) {
    return std::string_view(" \t\r,[]{}=\"'#").find(c) == std::string_view::npos;
}

// A bare value that TOML reads as exactly the number it shows: the earlier writer's "007", "+5",
// "1.50" or "0x1F" would be read as another text, and "1." or "inf" not as an integer at all.
bool IsPlainInteger(std::string_view word) {
    const std::string_view digits = word.substr(!word.empty() && word.front() == '-' ? 1 : 0);
    if (digits.empty() || digits.size() > 18 || (digits.front() == '0' && word != "0")) {
        return false;
    }
    return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// One line of an earlier file as TOML. depth counts the brackets a list has left open on the lines
// before: the earlier writer put each bay of a list on a line of its own.
std::string LineAsToml(std::string_view line, int& depth) {
    std::string out;
    bool value = depth > 0;  // past the key's "="
    for (size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == '#') {
            out += line.substr(i);
            break;
        }
        if (c == '"' || c == '\'') {
            // A lone "'" was written between single quotes: '''.
            if (c == '\'' && line.substr(i, 3) == "'''" &&
                (i + 3 == line.size() || (!IsBare(line[i + 3]) && line[i + 3] != '\''))) {
                out += Escaped("'");
                i += 3;
                continue;
            }
            // The earlier writer knew no escapes: a value ends at the next quote of its kind.
            const size_t end = line.find(c, i + 1);
            if (end == std::string_view::npos) {
                out += line.substr(i);  // for the parser to refuse, on this line
                break;
            }
            out += Escaped(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if (IsBare(c)) {
            size_t end = i;
            while (end < line.size() && IsBare(line[end])) {
                ++end;
            }
            const std::string_view word = line.substr(i, end - i);
            const bool kept = !value || IsPlainInteger(word) || word == "true" || word == "false";
            out += kept ? std::string(word) : Escaped(word);
            i = end;
            continue;
        }
        if (c == '=') {
            value = true;
        } else if (value && c == '[') {
            ++depth;
        } else if (value && c == ']' && depth > 0) {
            --depth;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

bool IsEarlierSettings(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) {
        text.remove_prefix(kBom.size());
    }
    if (WithoutCr(text.substr(0, text.find('\n'))) != kEarlierSettingsFirstLine) {
        return false;
    }
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        if (WithoutCr(text.substr(start, end - start)) == kSettingsFirstLine) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string EarlierSettingsAsToml(std::string_view text) {
    std::string out;
    int depth = 0;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        out += LineAsToml(text.substr(start, end - start), depth);
        if (end == text.size()) {
            break;
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

}  // namespace zorvane::cli
