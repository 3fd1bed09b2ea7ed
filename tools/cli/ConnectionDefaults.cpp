/*
 * Reads the user's connection defaults. The defaults file is read line by line into port, mode and
 * fast, and each value is tagged with the file name and line number it came from. A later line for
 * the same name replaces an earlier one. After the file, a non-empty VISTAFOLD_PORT or
 * VISTAFOLD_MODE overwrites port or mode. A malformed line throws DefaultsError, and a file that
 * cannot be opened yields no lines, so it sets nothing.
 */
#include "tools/cli/ConnectionDefaults.h"

#include "tools/cli/CliSystem.h"

#include <cstdlib>
#include <fstream>

namespace vistafold::cli {
namespace {

std::string Trimmed(const std::string& text)
{
    // Only spaces, tabs and carriage returns count as blank, so the trailing "\r" of a CRLF line
    // is dropped; an all-blank line gives an empty string.
    const auto start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

std::string Lower(std::string text)
{
    // Lowers ASCII letters only and does not depend on the locale; every other byte, UTF-8
    // included, passes through unchanged.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void TakeEnvironment(std::optional<DefaultSetting>& setting, const char* variable)
{
    // An empty variable counts as unset, so "VISTAFOLD_PORT=" leaves the file's port in place; the
    // source recorded is the variable's name.
    if (const char* value = std::getenv(variable); value && *value)
        setting = DefaultSetting{value, variable};
}

} // namespace

std::string DefaultsFilePath()
{
    return UserConfigFolder() + "/vistafold/vistafold.conf";
}

std::optional<bool> YesOrNo(const std::string& text)
{
    const std::string word = Lower(text);
    if (word == "yes" || word == "true" || word == "on" || word == "1")
        return true;
    if (word == "no" || word == "false" || word == "off" || word == "0")
        return false;
    return std::nullopt;
}

ConnectionDefaults ReadConnectionDefaults()
{
    ConnectionDefaults defaults;
    const std::string path = DefaultsFilePath();
    std::ifstream file(path);
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        const std::string where = path + " line " + std::to_string(number);
        // Everything from the first '#' onward is cut before trimming, so a value can never
        // contain '#': "port = a#b" gives "a".
        const std::string text = Trimmed(line.substr(0, line.find('#')));
        if (text.empty())
            continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            throw DefaultsError(where + ": \"" + text + "\" is not a setting (write name = value)");
        // Names are matched without regard to case ("Port" works), while values keep the case they
        // were written in.
        const std::string name = Lower(Trimmed(text.substr(0, equals)));
        const std::string value = Trimmed(text.substr(equals + 1));
        std::optional<DefaultSetting>* setting = name == "port"   ? &defaults.port
                                                 : name == "mode" ? &defaults.mode
                                                 : name == "fast" ? &defaults.fast
                                                                  : nullptr;
        if (!setting)
            throw DefaultsError(where + ": unknown setting '" + name + "' (known: port, mode, fast)");
        if (value.empty())
            throw DefaultsError(where + ": " + name + " has no value");
        *setting = DefaultSetting{value, where};
    }
    // The environment is read after the file so that it overrides the file's port and mode.
    TakeEnvironment(defaults.port, "VISTAFOLD_PORT");
    TakeEnvironment(defaults.mode, "VISTAFOLD_MODE");
    return defaults;
}

} // namespace vistafold::cli
