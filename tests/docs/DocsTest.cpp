// Each manual page names the options (and commands) its program's --help names, no more
// and no fewer; it reads without a complaint from man; and the shell completion offers
// what --help offers and completes what a user types.
#include "tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vistafold {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// status holds the shell's exit code, or -1 when the shell did not exit normally, such as when a
// signal ended it.
struct Output {
    int status;
    std::string text;
};

Output RunShell(const std::string& command)
{
    // popen captures standard output only. Standard error reaches the test's own stderr unless the
    // command redirects it.
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    std::array<char, 4096> buffer;
    // fread returns 0 at the end of the output, which ends the loop; partial reads are appended as
    // they come.
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe))
        text.append(buffer.data(), got);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Wraps text in single quotes for sh, so no character inside is interpreted. An embedded quote
// becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, which callers then treat as a page that
    // names nothing.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text)
{
    // Splits on '\n' only. A final newline adds no empty line, and a '\r' stays at the end of its
    // line.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// completion is the file name of the program's script under packaging/bash-completion.
struct Program {
    const char* name;
    std::string path;
    const char* completion;  // nullptr: none
};

const std::vector<Program>& Programs()
{
    // Built once, on first use. The tests rely on the order: front() and indexes 0 to 2 are taken
    // as vistafold, the emulator and regsvr.
    static const std::vector<Program> programs = [] {
        std::vector<Program> list = {
            {"vistafold", VISTAFOLD_PROGRAM, "vistafold"},
            {"vistafold-emulator", EMULATOR_PROGRAM, "vistafold-emulator"},
            {"vistafold-regsvr", REGSVR_PROGRAM, "vistafold-regsvr"},
        };
        // Showbench is checked only when its program path is non-empty, and it has no completion
        // script.
        if (*SHOWBENCH_PROGRAM)
            list.push_back({"Showbench", SHOWBENCH_PROGRAM, nullptr});
        return list;
    }();
    return programs;
}

std::string Help(const Program& program)
{
    // QT_QPA_PLATFORM=offscreen selects Qt's offscreen platform, so a program built on Qt can
    // print its help without a display.
    const Output output = RunShell("QT_QPA_PLATFORM=offscreen " + Quoted(program.path) + " --help");
    EXPECT_EQ(output.status, 0) << program.name;
    return output.text;
}

// The options --help lists: those that begin a line ("  -h, --help  show ...").
Names HelpOptions(const std::string& help)
{
    // Matches the first option of an indented line and an optional second one after a comma. "
    // -h, --help  show" gives -h and --help, while "  --port NAME" gives only --port.
    static const std::regex option_line(R"(^\s+(-{1,2}[A-Za-z0-9][A-Za-z0-9-]*)(?:,\s+(-{1,2}[A-Za-z0-9][A-Za-z0-9-]*))?)");
    Names names;
    for (const std::string& line : Lines(help)) {
        std::smatch match;
        if (std::regex_search(line, match, option_line)) {
            // Group 2 is unmatched on lines with a single option, hence the matched check.
            for (std::size_t i = 1; i < match.size(); ++i)
                if (match[i].matched)
                    names.insert(match[i]);
        }
    }
    return names;
}

// The commands --help lists under "Commands:", each at the start of its line.
Names HelpCommands(const std::string& help)
{
    // Matches exactly two spaces and then a lower-case word, so deeper-indented continuation lines
    // are not taken as commands.
    static const std::regex command_line(R"(^  ([a-z]+)\b)");
    Names names;
    bool in_commands = false;
    for (const std::string& line : Lines(help)) {
        // The section runs from a line equal to "Commands:" up to the next empty line.
        if (line == "Commands:") {
            in_commands = true;
        } else if (line.empty()) {
            in_commands = false;
        } else if (std::smatch match; in_commands && std::regex_search(line, match, command_line)) {
            names.insert(match[1]);
        }
    }
    return names;
}

// The tags of the .TP paragraphs of a manual page's section: the words in bold or bold
// italic that begin each tag, with the page's "\-" read as "-".
std::vector<std::string> SectionTags(const std::string& page, const std::string& section)
{
    std::vector<std::string> tags;
    bool in_section = false, tag_next = false;
    for (std::string line : Lines(page)) {
        // Each search starts again from the beginning of the line, so every "\-" is rewritten;
        // "\-\-help" becomes "--help".
        for (auto at = line.find("\\-"); at != std::string::npos; at = line.find("\\-"))
            line.replace(at, 2, "-");
        if (line.starts_with(".SH ")) {
            // Any .SH ends the previous section. A section is entered only when its heading equals
            // the name exactly.
            in_section = line == ".SH " + section;
            continue;
        }
        if (!in_section)
            continue;
        if (line == ".TP") {
            tag_next = true;
            continue;
        }
        // Only the line right after .TP is a tag; any other line clears tag_next.
        if (tag_next)
            tags.push_back(line);
        tag_next = false;
    }
    return tags;
}

Names ManOptions(const std::string& page)
{
    // Takes each option that follows a .B, .BI or .BR request at the start of a tag, or that
    // follows a quote and a space. So `.BR -h ", " --help` gives -h and --help.
    static const std::regex option(R"((?:^\.B[IR]? |" )(-{1,2}[A-Za-z0-9][A-Za-z0-9-]*))");
    Names names;
    for (const std::string& tag : SectionTags(page, "OPTIONS")) {
        for (std::sregex_iterator it(tag.begin(), tag.end(), option), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    return names;
}

Names ManCommands(const std::string& page)
{
    // Only the first word of each tag counts, found after .B, .BI or .BR and an optional quote:
    // `.B ports` gives ports.
    static const std::regex command(R"(^\.B[IR]? "?([a-z]+))");
    Names names;
    for (const std::string& tag : SectionTags(page, "COMMANDS")) {
        if (std::smatch match; std::regex_search(tag, match, command))
            names.insert(match[1]);
    }
    return names;
}

std::string ManPage(const Program& program)
{
    // A missing page reads as empty and names nothing, so it fails any comparison with a non-empty
    // help.
    return ReadFile(fs::path(SOURCE_DIR) / "docs" / "man" / (std::string(program.name) + ".1"));
}

TEST(ManualPages, NameEveryOptionOfTheHelpAndNoOther)
{
    for (const Program& program : Programs()) {
        const Names help = HelpOptions(Help(program));
        // An empty help set means the parse failed; without this check, an empty page would match
        // it.
        EXPECT_FALSE(help.empty()) << program.name;
        EXPECT_EQ(ManOptions(ManPage(program)), help) << program.name;
    }
}

TEST(ManualPages, NameEveryCommandOfTheHelpAndNoOther)
{
    // Only vistafold, the first program, is checked for commands. The "ports" check keeps two
    // empty parses from agreeing.
    const Program& tool = Programs().front();
    const Names help = HelpCommands(Help(tool));
    EXPECT_TRUE(help.count("ports")) << "the help's commands were not found";
    EXPECT_EQ(ManCommands(ManPage(tool)), help);
}

// As lintian reads them when the packages are checked.
TEST(ManualPages, ReadWithoutAWarning)
{
    for (const Program& program : Programs()) {
        const fs::path page = fs::path(SOURCE_DIR) / "docs" / "man" / (std::string(program.name) + ".1");
        // "2>&1 >/dev/null" sends man's stderr into the pipe and then discards its output, so only
        // warnings are captured. MANWIDTH and LC_ALL keep the result independent of the terminal
        // and the locale.
        const Output output = RunShell("LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z " +
                                  Quoted(page.string()) + " 2>&1 >/dev/null");
        EXPECT_EQ(output.text, "") << program.name;
    }
}

// What the completion of `words` offers (the last word is the one being completed), in
// `folder` as the current folder; sorted.
std::vector<std::string> Complete(const Program& program, const std::vector<std::string>& words,
                                  const fs::path& folder)
{
    std::string array;
    for (const std::string& word : words)
        array += Quoted(word) + " ";
    const fs::path script = fs::path(SOURCE_DIR) / "packaging" / "bash-completion" / program.completion;
    // Reads the completion function from the registration that complete -p prints, such as
    // "complete -F NAME vistafold". ##*-F keeps what follows -F, and %% * cuts at the next space.
    const std::string body = "cd " + Quoted(folder.string()) + " && source " + Quoted(script.string()) +
                             " && registered=$(complete -p " + program.name + ") && function=${registered##*-F } && "
                             "function=${function%% *} && COMP_WORDS=(" + array + ") && COMP_CWORD=" +
                             std::to_string(words.size() - 1) + " && { $function " + program.name +
                             "; printf '%s\\n' \"${COMPREPLY[@]}\" | sort -u; }";
    const Output output = RunShell("bash --norc --noprofile -c " + Quoted(body));
    EXPECT_EQ(output.status, 0) << body;
    std::vector<std::string> offered;
    for (const std::string& line : Lines(output.text))
        if (!line.empty())
            offered.push_back(line);
    return offered;
}

TEST(BashCompletion, OffersTheOptionsOfTheHelp)
{
    // The folder is empty, so completing "-" or an empty word offers no local files mixed in with
    // the options or commands.
    testing::TemporaryDirectory folder("vistafold-completion-");
    for (const Program& program : Programs()) {
        if (!program.completion)
            continue;
        // A lone "-" is expected to offer every option --help lists, short and long.
        const std::vector<std::string> offered = Complete(program, {program.name, "-"}, folder.Path());
        EXPECT_EQ(Names(offered.begin(), offered.end()), HelpOptions(Help(program))) << program.name;
    }
    const Program& tool = Programs().front();
    const std::vector<std::string> commands = Complete(tool, {"vistafold", ""}, folder.Path());
    EXPECT_EQ(Names(commands.begin(), commands.end()), HelpCommands(Help(tool)));
}

TEST(BashCompletion, CompletesValuesAndLocalFilesButNoGalleryPaths)
{
    testing::TemporaryDirectory folder("vistafold-completion-");
    // Writing "" creates an empty file. All three names start with l, so the prefix "l" shows
    // which completions offer local files.
    std::ofstream(folder.Path() / "logo.bmp") << "";
    std::ofstream(folder.Path() / "libVistafold.so") << "";
    std::ofstream(folder.Path() / "list.txt") << "";
    fs::create_directory(folder.Path() / "gallery");
    const Program& tool = Programs()[0];
    const Program& emulator = Programs()[1];
    const Program& regsvr = Programs()[2];
    // Each expected list is in the order sort -u gives, e.g. "1" before "10". Phone paths such as
    // /Gr and / complete to nothing, while local files and the gallery folder do complete.
    struct {
        const Program& program;
        std::vector<std::string> words;
        std::vector<std::string> offered;
    } const cases[] = {
        {tool, {"vistafold", "--mode", ""}, {"dau9p", "dlr3", "irda"}},
        {tool, {"vistafold", "--mode=d"}, {"--mode=dau9p", "--mode=dlr3"}},
        {tool, {"vistafold", "--port", "au"}, {"auto"}},
        {tool, {"vistafold", "--com", "1"}, {"1", "10", "11", "12", "13", "14", "15", "16"}},
        {tool, {"vistafold", "--emulator", "pic"}, {"picture"}},
        {tool, {"vistafold", "picture", ""}, {"convert", "show"}},
        {tool, {"vistafold", "--port", "/dev/ttyUSB0", "get", "/Graphics/logo.bmp", "lo"}, {"logo.bmp"}},
        {tool, {"vistafold", "--out-log", "l"}, {"libVistafold.so", "list.txt", "logo.bmp"}},
        {tool, {"vistafold", "--emulator", "ls", "/Gr"}, {}},
        {tool, {"vistafold", "--emulator", "get", "/"}, {}},
        {tool, {"vistafold", "ports", "--pr"}, {"--probe"}},
        {emulator, {"vistafold-emulator", "--gallery", ""}, {"gallery"}},
        {emulator, {"vistafold-emulator", "--imei", ""}, {}},
        {regsvr, {"vistafold-regsvr", "--system", "li"}, {"libVistafold.so"}},
    };
    for (const auto& c : cases) {
        std::string typed;
        for (const std::string& word : c.words)
            typed += word + " ";
        EXPECT_EQ(Complete(c.program, c.words, folder.Path()), c.offered) << typed;
    }
}

} // namespace
} // namespace vistafold
