/*
 * Turns the emulator's argument list into an EmulatorCommandLine, writes the help text and formats
 * the closing statistics. ParseEmulatorCommandLine looks each argument up in two local tables:
 * options that take a value, given as "--name=value" or as the next argument, and flags that take
 * none. Each table entry is a lambda that checks its value with the helpers of the anonymous
 * namespace and stores it in the options or in the result. Every bad input throws CommandLineError
 * naming the option. Combinations that conflict are refused only after all arguments are read, so
 * their order does not matter.
 */
#include "tools/emulator/EmulatorCommandLine.h"

#include "pictures/NokiaUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

namespace vistafold::emulator {

namespace {

// Lower-cases byte by byte through unsigned char, because std::tolower is undefined for negative
// char values; used to compare model names without regard to case.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Number is deduced from `lowest` and `highest`, so a call with plain 0 and 100 parses an int, and
// the wider ranges name std::uint32_t explicitly. For example, "--battery 101" parses to 101,
// which is above 100, so it throws "--battery wants a number from 0 to 100, not '101'".
template <typename Number>
Number ParseNumber(const std::string& option, const std::string& text, Number lowest, Number highest)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so the end check refuses "12abc". The error check
    // refuses empty text, a leading '+' and values that overflow Number. A '-' parses for int but
    // then falls below `lowest`.
    if (error != std::errc{} || end != text.data() + text.size() || value < lowest || value > highest)
        throw CommandLineError(option + " wants a number from " + std::to_string(lowest) + " to " +
                               std::to_string(highest) + ", not '" + text + "'");
    return value;
}

// Accepts any text std::from_chars reads as a whole double, such as "0.25" or "1e-1", as long as
// it lies within [0, 1].
double ParseRate(const std::string& option, const std::string& text)
{
    double value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The test is written as a negated range, and not as two comparisons against the bounds, so
    // that a parsed "nan" (for which every comparison is false) is refused as well.
    if (error != std::errc{} || end != text.data() + text.size() || !(value >= 0.0 && value <= 1.0))
        throw CommandLineError(option + " wants a rate from 0 to 1, not '" + text + "'");
    return value;
}

// Each line of the product table has the form CODE=MODEL. The code of the first line whose model
// part matches `model`, ignoring case, is returned, so "3510I" finds the same product as "3510i".
std::string ProductOfModel(const std::string& model)
{
    const auto& table = ProductTable();
    for (std::size_t i = 0; i < table.Count(); ++i) {
        const std::string& line = table.Line(i);
        const auto equals = line.find('=');
        if (Lower(line.substr(equals + 1)) == Lower(model))
            return line.substr(0, equals);
    }
    throw CommandLineError("--model: no product is a " + model + " (see the list in --help)");
}

// Fills the date and time parts from text of the form "YYYY-MM-DD HH:MM:SS". %d skips leading
// blanks and takes any digit count, so single-digit fields are accepted too.
platform::DateTimeParts ParseClock(const std::string& text)
{
    platform::DateTimeParts parts;
    char extra = 0;
    // The trailing %c turns anything after the seconds into a seventh field, so "... 12:00:00x"
    // counts 7 and is refused, as is text with fewer than 6 fields. Parts that TryEncodeDateTime
    // does not accept are refused too.
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &parts.year, &parts.month, &parts.day, &parts.hour,
                    &parts.minute, &parts.second, &extra) != 6 ||
        !platform::TryEncodeDateTime(parts))
        throw CommandLineError("--clock wants a date and time as \"YYYY-MM-DD HH:MM:SS\", not '" + text + "'");
    return parts;
}

// Reads a hex device identifier with no "0x" prefix, since from_chars takes none. For example,
// "ABC" gives 0xABC.
std::uint32_t ParseDeviceId(const std::string& option, const std::string& text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The limit of 8 digits keeps every accepted value within 32 bits. Empty text is refused here
    // before from_chars reports it.
    if (text.empty() || text.size() > 8 || error != std::errc{} || end != text.data() + text.size())
        throw CommandLineError(option + " wants a device identifier of 1 to 8 hex digits, not '" + text + "'");
    return value;
}

// "all" selects every lie. Any other text is a comma-separated list of names, and repeats collapse
// in the set.
std::set<Lie> ParseLies(const std::string& option, const std::string& text)
{
    if (text == "all")
        return {AllLies().begin(), AllLies().end()};
    std::set<Lie> lies;
    // Running while start <= size takes the piece after the last comma as well. For "a,b" (size
    // 3), the pieces are [0,1) and then [2,3); start then becomes 4 and the loop ends. An empty
    // piece is looked up like any other name.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, comma - start);
        const auto lie = LieOfName(name);
        if (!lie)
            throw CommandLineError(option + ": no lie is called '" + name + "' (see --help)");
        lies.insert(*lie);
        start = comma + 1;
    }
    return lies;
}

// Lie names for the help text, four to a line. Each line starts on a new line with enough indent
// to sit under the option descriptions.
std::string LieList()
{
    std::string out;
    for (std::size_t i = 0; i < AllLies().size(); ++i)
        out += std::string(i % 4 == 0 ? "\n                        " : ", ") + LieName(AllLies()[i]);
    return out;
}

// Product table lines for the help text, six to a line, with '=' shown as a space so that each
// entry reads "CODE MODEL".
std::string ProductList()
{
    std::string out;
    const auto& table = ProductTable();
    for (std::size_t i = 0; i < table.Count(); ++i) {
        std::string line = table.Line(i);
        std::replace(line.begin(), line.end(), '=', ' ');
        out += (i % 6 == 0 ? "\n      " : ", ") + line;
    }
    return out;
}

} // namespace

// The lambdas capture `result` and `o` by reference, and `o` is the same object as result.options.
// A repeated option overwrites the earlier one, so a later --model replaces an earlier --product,
// and a later --lie replaces the whole set.
EmulatorCommandLine ParseEmulatorCommandLine(const std::vector<std::string>& arguments)
{
    EmulatorCommandLine result;
    EmulatorOptions& o = result.options;
    using Setter = std::function<void(const std::string& option, const std::string& value)>;
    const std::map<std::string, Setter> with_value = {
        {"--product",
         [&](const std::string&, const std::string& v) {
             // A code counts as known only when ModelFromProductCode finds a model for it.
             if (ModelFromProductCode(v).empty())
                 throw CommandLineError("--product: " + v + " is not a product code of the table (see --help)");
             o.product_code = v;
         }},
        {"--model", [&](const std::string&, const std::string& v) { o.product_code = ProductOfModel(v); }},
        {"--imei",
         [&](const std::string& opt, const std::string& v) {
             // An IMEI must be exactly 15 ASCII digits. Each digit is checked through unsigned
             // char, as in Lower.
             if (v.size() != 15 || !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); }))
                 throw CommandLineError(opt + " wants 15 digits, not '" + v + "'");
             o.imei = v;
         }},
        {"--software-version", [&](const std::string&, const std::string& v) { o.software_version = v; }},
        {"--software-date", [&](const std::string&, const std::string& v) { o.software_date = v; }},
        {"--battery", [&](const std::string& opt, const std::string& v) { o.battery_percent = ParseNumber(opt, v, 0, 100); }},
        {"--signal", [&](const std::string& opt, const std::string& v) { o.signal_percent = ParseNumber(opt, v, 0, 100); }},
        {"--clock", [&](const std::string&, const std::string& v) { o.clock = ParseClock(v); }},
        {"--gallery", [&](const std::string&, const std::string& v) { o.gallery_dir = v; }},
        {"--free-memory",
         [&](const std::string& opt, const std::string& v) { o.free_memory = ParseNumber<std::uint32_t>(opt, v, 0, 0xFFFFFF); }},
        {"--baud",
         [&](const std::string& opt, const std::string& v) { o.baud = ParseNumber<std::uint32_t>(opt, v, 50, 4'000'000); }},
        {"--link", [&](const std::string&, const std::string& v) { result.link_path = v; }},
        {"--seed", [&](const std::string& opt, const std::string& v) { o.seed = ParseNumber<std::uint32_t>(opt, v, 0, 0xFFFFFFFFu); }},
        {"--drop", [&](const std::string& opt, const std::string& v) { o.drop_frame_rate = ParseRate(opt, v); }},
        {"--corrupt", [&](const std::string& opt, const std::string& v) { o.corrupt_byte_rate = ParseRate(opt, v); }},
        {"--junk", [&](const std::string& opt, const std::string& v) { o.junk_rate = ParseRate(opt, v); }},
        {"--lose-acks", [&](const std::string& opt, const std::string& v) { o.lose_ack_rate = ParseRate(opt, v); }},
        {"--delay",
         [&](const std::string& opt, const std::string& v) { o.reply_delay_ms = ParseNumber<std::uint32_t>(opt, v, 0, 600'000); }},
        {"--stop-after",
         [&](const std::string& opt, const std::string& v) { o.stop_after_requests = ParseNumber(opt, v, 0, 1'000'000'000); }},
        {"--resend-ms",
         [&](const std::string& opt, const std::string& v) { o.resend_after_ms = ParseNumber<std::uint32_t>(opt, v, 1, 600'000); }},
        {"--max-resends", [&](const std::string& opt, const std::string& v) { o.max_resends = ParseNumber(opt, v, 0, 100); }},
        {"--frames-in-flight",
         [&](const std::string& opt, const std::string& v) { o.frames_in_flight = ParseNumber(opt, v, 1, 8); }},
        {"--chunk",
         [&](const std::string& opt, const std::string& v) { o.chunk_bytes = ParseNumber<std::uint32_t>(opt, v, 1, 4096); }},
        {"--longest-block",
         [&](const std::string& opt, const std::string& v) { o.longest_block = ParseNumber<std::uint32_t>(opt, v, 1, 65535); }},
        {"--drop-requests",
         [&](const std::string& opt, const std::string& v) { o.drop_request_frame_rate = ParseRate(opt, v); }},
        {"--corrupt-requests",
         [&](const std::string& opt, const std::string& v) { o.corrupt_request_frame_rate = ParseRate(opt, v); }},
        {"--lie", [&](const std::string& opt, const std::string& v) { o.lies = ParseLies(opt, v); }},
        {"--lie-rate", [&](const std::string& opt, const std::string& v) { o.lie_rate = ParseRate(opt, v); }},
        {"--frame-log", [&](const std::string&, const std::string& v) { o.frame_log = v; }},
        {"--irda-id", [&](const std::string& opt, const std::string& v) { result.irda_device.device_id = ParseDeviceId(opt, v); }},
        {"--irda-name",
         [&](const std::string& opt, const std::string& v) {
             // An announced name must be 1 to 21 bytes long with no NUL byte inside.
             if (v.empty() || v.size() > 21 || v.find('\0') != std::string::npos)
                 throw CommandLineError(opt + " wants a name of 1 to 21 bytes, not '" + v + "'");
             result.irda_device.name = v;
         }},
    };
    // Flags take no value. Both --help and -h only set show_help, and the remaining arguments are
    // still checked.
    const std::map<std::string, std::function<void()>> flags = {
        {"--writable", [&] { o.writable = true; }},
        {"--dlr3", [&] { o.dlr3 = true; }},
        {"--irda", [&] { result.irda = true; }},
        {"--cut-long-blocks", [&] { o.cut_long_blocks = true; }},
        {"--help", [&] { result.show_help = true; }},
        {"-h", [&] { result.show_help = true; }},
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string option = arguments[i];
        std::optional<std::string> value;
        // Only arguments that begin with "--" are split, and only at their first '=', so a value
        // may itself hold '='. For example, "--software-version=V=1" sets the version to "V=1",
        // while "-h=x" is looked up whole and is refused.
        if (const auto equals = option.find('='); option.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        }
        // Flags are tried first, so "--help=yes" reaches the flag table and throws "takes no
        // value".
        if (const auto flag = flags.find(option); flag != flags.end()) {
            if (value)
                throw CommandLineError(option + " takes no value");
            flag->second();
            continue;
        }
        const auto setter = with_value.find(option);
        // A word starting with '-' is reported as an unknown option, and any other word as an
        // unexpected argument.
        if (setter == with_value.end())
            throw CommandLineError(option.rfind("-", 0) == 0 ? "unknown option " + option
                                                               : "unexpected argument '" + option + "'");
        if (!value) {
            if (i + 1 >= arguments.size())
                throw CommandLineError(option + " wants a value");
            // The next argument is taken as the value even when it looks like an option, so
            // "--software-version --help" sets the version to "--help".
            value = arguments[++i];
        }
        setter->second(option, *value);
    }
    // These conflict checks run after the loop, so they hold whichever order the options came in.
    if (o.dlr3 && result.irda)
        throw CommandLineError("--dlr3 is a cable's mode, not one of --irda");
    if (!result.link_path.empty() && result.irda)
        throw CommandLineError("--link names a serial device, which --irda has not");
    // --writable with no --gallery is refused, since it would change nothing.
    if (o.writable && o.gallery_dir.empty())
        throw CommandLineError("--writable applies to --gallery DIR (the sample gallery is always writable)");
    return result;
}

std::string EmulatorHelpText()
{
    // The lie names and the product list are appended when the text is built, from the same tables
    // the parser checks against, so the help always matches what is accepted.
    return "Usage: vistafold-emulator [options]\n"
           "\n"
           "An emulated phone on a pseudo-terminal (or in infrared range, --irda). The\n"
           "first line of output is\n"
           "DEVICE <path>: open that path as the serial port. The phone serves until it\n"
           "gets SIGINT, SIGTERM or SIGHUP (Ctrl-C), then prints what it saw.\n"
           "\n"
           "Phone:\n"
           "  --product CODE        product code, for example NHL-4U (default: a 6610)\n"
           "  --model NAME          the same by model name, for example 6610 or 3510i\n"
           "  --imei DIGITS         the IMEI, 15 digits (default 351234567890123)\n"
           "  --software-version T  software version line (default \"V 5.11\")\n"
           "  --software-date T     software date line (default 14-08-03)\n"
           "  --battery PERCENT     battery level, 0-100 (default 75)\n"
           "  --signal PERCENT      signal level, 0-100 (default 50)\n"
           "  --clock \"YYYY-MM-DD HH:MM:SS\"  a fixed clock (default: the computer's time)\n"
           "\n"
           "Gallery:\n"
           "  --gallery DIR         serve a directory of this computer (default: a built-in\n"
           "                        sample held in memory, which is always writable)\n"
           "  --writable            let the phone change DIR (new folders, uploads, deletes)\n"
           "  --free-memory BYTES   free gallery memory reported and enforced, at most\n"
           "                        16777215 (default 1500000)\n"
           "  --longest-block N     refuse a download block longer than N bytes (default 1000)\n"
           "  --cut-long-blocks     answer a longer block with N bytes instead of refusing\n"
           "\n"
           "Cable:\n"
           "  --dlr3                start in the cable's command mode: answer AT commands\n"
           "                        with OK until AT*NOKIAFBUS, then speak FBUS\n"
           "  --baud N              take the time the bytes would take on a line of N baud,\n"
           "                        both ways (default: no line time)\n"
           "  --chunk N             with --baud: hand bytes over in packets of N (default 64;\n"
           "                        1 = one at a time, as a port without a receive FIFO)\n"
           "  --link PATH           make PATH a symbolic link to the device while running\n"
           "  --resend-ms MS        resend an unacknowledged frame after MS (default 500)\n"
           "  --max-resends N       resends before a frame is given up (default 3)\n"
           "  --frames-in-flight N  frames sent before waiting for an acknowledgement, 1-8\n"
           "                        (default 1: each frame waits for the last one's)\n"
           "  --frame-log FILE      append one line per frame to FILE (\">> \" sent by the\n"
           "                        phone, \"-- \" received, \"?? \" bad checksum,\n"
           "                        \"xx \" lost by --drop)\n"
           "\n"
           "Infrared:\n"
           "  --irda                be a phone in infrared range instead: announce a device\n"
           "                        in the infrared neighbourhood and serve PhoNet there; the\n"
           "                        first line of output is then IRDA <device directory>.\n"
           "                        --baud paces the bytes at that line rate (115200 is\n"
           "                        the usual infrared rate); --drop, --junk and --delay apply\n"
           "  --irda-id HEX         device identifier, 1-8 hex digits (default 4e4f4b49)\n"
           "  --irda-name NAME      announced name (default \"Nokia 6610\")\n"
           "\n"
           "Faults (off by default; the same --seed gives the same faults):\n"
           "  --seed N              seed of the fault generator (default 1)\n"
           "  --drop RATE           lose this share of the phone's frames (0-1)\n"
           "  --corrupt RATE        damage one byte in this share of the phone's frames\n"
           "  --junk RATE           put 1-8 noise bytes before this share of its frames\n"
           "  --lose-acks RATE      lose this share of the computer's acknowledgements\n"
           "  --drop-requests RATE  lose this share of the computer's other frames\n"
           "  --corrupt-requests RATE  damage this share of them (the phone drops them)\n"
           "  --delay MS            answer every request MS late\n"
           "  --stop-after N        fall silent after N requests\n"
           "\n"
           "A phone that lies about its gallery (seeded by --seed too):\n"
           "  --lie KIND,...        tell these lies, or all of them (--lie all):" +
           LieList() + "\n"
           "  --lie-rate RATE       share of the replies a lie fits that get one (default 1)\n"
           "\n"
           "  --help                this text\n"
           "\n"
           "Products:" +
           ProductList() + "\n";
}

std::string EmulatorSummary(const EmulatorStats& stats)
{
    // The counters come first on one line. Each request kind then follows on its own indented
    // line, in the order requests_by_kind iterates, and " none" is written when there are none.
    // The text always ends in a newline.
    std::string out = "frames in " + std::to_string(stats.frames_in) + ", frames out " +
                      std::to_string(stats.frames_out) + ", bad checksums " + std::to_string(stats.bad_checksums) +
                      ", acknowledgements in " + std::to_string(stats.acks_in) + ", resends " +
                      std::to_string(stats.resends) + "\nrequests:";
    if (stats.requests_by_kind.empty())
        out += " none";
    for (const auto& [kind, count] : stats.requests_by_kind)
        out += "\n  " + kind + " " + std::to_string(count);
    return out + "\n";
}

} // namespace vistafold::emulator
