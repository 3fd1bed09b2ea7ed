/*
 * Runs one invocation of the vistafold tool. The arguments are parsed into Options, the user's
 * defaults fill in what they leave out, and the command is checked and then dispatched. Picture
 * and help need no phone, and ports lists or probes serial ports. Mount and the gallery commands
 * go through Connect, which chooses infrared or cable, resolves --port auto or starts the emulated
 * phone, and hands a ControlWork to RunOnControl to open the control, run the work and close it.
 * Wrong usage is thrown as UsageError and, like any other exception, becomes an exit status at the
 * single try in RunVistafold.
 */
#include "tools/cli/CommandLine.h"

#include "control/VistafoldComp.h"
#include "gallery/NokiaAppLoader.h"
#include "link/ConnSender.h"
#include "platform/TextEncoding.h"
#include "tools/cli/BuiltInPhone.h"
#include "tools/cli/CliSystem.h"
#include "tools/cli/ConnectionDefaults.h"
#include "tools/cli/GalleryCommands.h"
#include "tools/cli/Interrupts.h"
#include "tools/cli/MountCommand.h"
#include "tools/cli/PictureCommands.h"
#include "tools/cli/PortCommands.h"

#include <charconv>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

namespace vistafold::cli {
namespace {

// Everything the command line says, with defaults filled in later by ApplyDefaults. When an option
// is repeated, the last one wins.
struct Options {
    // A device path, or "auto" to search the serial ports; never empty when given on the command
    // line.
    std::optional<std::string> port;
    // 1 to 16 when set.
    std::optional<int> com;
    TConnectionMode mode = TConnectionMode::cmDAU9P;
    bool mode_chosen = false;  // on the command line or by a default: only that mode is tried
    bool emulator = false;
    bool fast = false;
    bool fast_chosen = false;  // on the command line
    bool probe = false;
    std::string in_log;
    std::string out_log;
    bool json = false;
    bool recursive = false;
    bool help = false;
    // The first positional word; empty when none was given.
    std::string command;
    // The words after the command; for picture and mount, also every option that follows it.
    std::vector<std::string> args;
};

// Not derived from std::exception, so only its own handler in RunVistafold catches it, and that
// handler maps it to kExitUsage.
struct UsageError {
    std::string message;
};

void WriteHelp(std::ostream& out)
{
    out << "usage: vistafold [connection options] COMMAND [ARGS]\n"
           "\n"
           "Browse and manage the gallery of a Nokia phone over a serial data cable or\n"
           "infrared.\n"
           "\n"
           "Connection options:\n"
           "  --port DEVICE     the serial device the cable is on (/dev/ttyUSB0; COM3 on Windows);\n"
           "                    auto: the first serial port on which a phone answers\n"
           "  --com N           COM port N (1-16); on Linux the device in VISTAFOLD_COM<N>, else /dev/ttyS<N-1>\n"
           "  --mode MODE       dau9p (default), dlr3 (cables switched by AT commands) or irda\n"
           "                    (the phone in infrared range is found: no --port or --com)\n"
           "  --emulator        start the built-in emulated phone for this run and use it\n"
           "  --in-log FILE     append every received frame to FILE\n"
           "  --out-log FILE    append every sent frame to FILE\n"
           "  --fast            download in 1000-byte blocks on the cable (phones that serve\n"
           "                    only smaller ones are noticed and get those)\n"
           "  --no-fast         download in the cable's usual 100-byte blocks\n"
           "\n"
           "Output options:\n"
           "  --json            print results as JSON for scripts\n"
           "  -h, --help        show this help\n"
           "\n"
           "Command options:\n"
           "  -r, --recursive   with get: download a folder with everything in it\n"
           "  --probe           with ports: ask each port whether a phone answers\n"
           "\n"
           "Commands:\n"
           "  info              product code, model, IMEI, phone clock and free memory\n"
           "  ls [FOLDER]       the objects in a folder (default: the gallery root)\n"
           "  tree [FOLDER]     the folder tree below a folder\n"
           "  get OBJECT [DEST] download a file; -r downloads a folder with everything in it\n"
           "  put LOCAL... FOLDER\n"
           "                    upload local files into a folder\n"
           "  mkdir FOLDER NAME create a folder\n"
           "  rm OBJECT         delete a file or an empty folder\n"
           "  df                free gallery memory\n"
           "  time              the phone's clock\n"
           "  mount [-f] DIR    the gallery as the folder DIR (Linux): served in the background\n"
           "                    until fusermount3 -u DIR; -f stays in the foreground (Ctrl-C)\n"
           "  picture show FILE | picture convert IN OUT\n"
           "                    show or convert a Nokia picture (no phone needed)\n"
           "  ports [--probe]   the serial ports that could hold the cable; --probe asks each,\n"
           "                    in both cable modes, whether a phone answers and which\n"
           "\n"
           "OBJECT and FOLDER are gallery paths (/ is the root, /Graphics/logo.bmp; names as the\n"
           "phone spells them) or numeric object codes (65538 or 0x10002).\n"
           "\n"
           "Exit status: 0 success, 1 an operation failed, 2 wrong usage, 3 no phone connected,\n"
           "130 interrupted by Ctrl-C (which cancels the running transfer and keeps nothing of it).\n"
           "\n"
           "Defaults: what the command line leaves out comes from the environment variables\n"
           "VISTAFOLD_PORT and VISTAFOLD_MODE, then from the file\n"
           "  " << DefaultsFilePath() << "\n"
           "with lines such as \"port = /dev/ttyUSB0\", \"mode = dlr3\" and \"fast = yes\".\n";
    // The current defaults are listed after the text. A defaults file that cannot be read shows
    // its error here instead of making the help fail.
    try {
        const ConnectionDefaults defaults = ReadConnectionDefaults();
        for (const auto& [name, setting] : {std::pair{"port", defaults.port}, std::pair{"mode", defaults.mode},
                                            std::pair{"fast", defaults.fast}}) {
            if (setting)
                out << "  now: " << name << " = " << setting->value << " (" << setting->source << ")\n";
        }
    } catch (const DefaultsError& e) {
        out << "  " << e.what() << '\n';
    }
}

// Compares the name exactly with the option names of the three modes; anything else gives nullopt.
std::optional<TConnectionMode> ModeNamed(const std::string& name)
{
    for (const auto mode : {TConnectionMode::cmDAU9P, TConnectionMode::cmDLR3, TConnectionMode::cmIR}) {
        if (name == ModeOptionName(mode))
            return mode;
    }
    return std::nullopt;
}

// Takes an option's value from --name=value when given, else from the next word, advancing i past
// it. A next word starting with '-' is still taken as the value, so "--in-log --json" logs to a
// file named --json.
std::string RequireValue(const std::vector<std::string>& args, std::size_t& i, const std::string& option,
                         const std::optional<std::string>& inline_value)
{
    if (inline_value)
        return *inline_value;
    if (i + 1 >= args.size())
        throw UsageError{option + " needs a value"};
    return args[++i];
}

// Walks the words once. Options may come before or after the command, except after picture and
// mount, and the first bad option ends parsing with a UsageError.
Options ParseOptions(const std::vector<std::string>& args)
{
    Options options;
    bool positional_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Checked first, so after these commands even -h or --json reaches the command's own
        // parser instead of being taken here.
        if (options.command == "picture" || options.command == "mount") {
            // These commands take their words as they are.
            options.args.push_back(arg);
            continue;
        }
        // An empty word and a lone - are words, not options.
        if (positional_only || arg.empty() || arg[0] != '-' || arg == "-") {
            if (options.command.empty())
                options.command = arg;
            else
                options.args.push_back(arg);
            continue;
        }
        // Only reached before the first --; any later -- is taken as a positional word.
        if (arg == "--") {
            positional_only = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inline_value;
        // Only long options split at '='. For example, --port=/dev/ttyS0 gives the name --port and
        // the value /dev/ttyS0, while -h=1 stays whole and is rejected as unknown.
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
            name = arg.substr(0, equals);
            inline_value = arg.substr(equals + 1);
        }
        const bool flag = name == "--emulator" || name == "--json" || name == "--help" || name == "-h" ||
                          name == "-r" || name == "--recursive" || name == "--fast" || name == "--no-fast" ||
                          name == "--probe";
        if (flag && inline_value)
            throw UsageError{name + " takes no value"};
        if (name == "--port") {
            options.port = RequireValue(args, i, name, inline_value);
            // Catches --port= and an empty next word, which would leave no device.
            if (options.port->empty())
                throw UsageError{"--port needs a device path"};
        } else if (name == "--com") {
            const std::string value = RequireValue(args, i, name, inline_value);
            int number = 0;
            // from_chars must consume the whole value: "3" gives 3, but "3x", "+3" and " 3" are
            // rejected, and "17" fails the range check.
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc{} || end != value.data() + value.size() || number < 1 || number > 16)
                throw UsageError{"--com takes a port number from 1 to 16, not '" + value + "'"};
            options.com = number;
        } else if (name == "--mode") {
            const std::string value = RequireValue(args, i, name, inline_value);
            const auto mode = ModeNamed(value);
            if (!mode)
                throw UsageError{"--mode is dau9p, dlr3 or irda, not '" + value + "'"};
            options.mode = *mode;
            options.mode_chosen = true;
        } else if (name == "--in-log") {
            options.in_log = RequireValue(args, i, name, inline_value);
        } else if (name == "--out-log") {
            options.out_log = RequireValue(args, i, name, inline_value);
        } else if (name == "--emulator") {
            options.emulator = true;
        } else if (name == "--fast" || name == "--no-fast") {
            // --fast and --no-fast share this branch, so whichever comes last decides.
            options.fast = name == "--fast";
            options.fast_chosen = true;
        } else if (name == "--probe") {
            options.probe = true;
        } else if (name == "--json") {
            options.json = true;
        } else if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "-r" || name == "--recursive") {
            options.recursive = true;
        } else {
            throw UsageError{"unknown option " + name};
        }
    }
    return options;
}

// Fills in what the command line left out from the user's defaults; the command line
// comes first, and a port it names makes a default infrared mode give way.
void ApplyDefaults(Options& options)
{
    ConnectionDefaults defaults;
    try {
        defaults = ReadConnectionDefaults();
    } catch (const DefaultsError& e) {
        throw UsageError{e.what()};
    }
    // The emulator counts as naming a port here, so no default port is added beside it.
    const bool port_given = options.port || options.com || options.emulator;
    if (!options.mode_chosen && defaults.mode) {
        const auto mode = ModeNamed(defaults.mode->value);
        if (!mode)
            throw UsageError{defaults.mode->source + ": mode is dau9p, dlr3 or irda, not '" + defaults.mode->value +
                             "'"};
        // An infrared default yields to an explicit --port or --com. For example, with mode = irda
        // in the defaults and --port /dev/ttyUSB0, the mode stays dau9p and mode_chosen stays
        // false, so CableModesToTry still offers both cable modes. --emulator alone does not block
        // an infrared default.
        if (!(*mode == TConnectionMode::cmIR && (options.port || options.com))) {
            options.mode = *mode;
            options.mode_chosen = true;
        }
    }
    if (!options.fast_chosen && defaults.fast) {
        const auto fast = YesOrNo(defaults.fast->value);
        if (!fast)
            throw UsageError{defaults.fast->source + ": fast is yes or no, not '" + defaults.fast->value + "'"};
        options.fast = *fast;
    }
    // A default port is added only when the command line named no way to the phone and the mode is
    // a cable mode, since CheckConnection refuses a port in infrared mode.
    if (!port_given && options.mode != TConnectionMode::cmIR && defaults.port)
        options.port = defaults.port->value;
}

// The cable modes to ask in: the one chosen, else both (an infrared default has no say
// over serial ports).
std::vector<TConnectionMode> CableModesToTry(const Options& options)
{
    // For example, --mode dlr3 gives only dlr3, while no mode or irda gives dau9p and then dlr3.
    if (options.mode_chosen && options.mode != TConnectionMode::cmIR)
        return {options.mode};
    return {TConnectionMode::cmDAU9P, TConnectionMode::cmDLR3};
}

// In a cable mode exactly one of --port, --com and --emulator must be present. Infrared allows
// only --emulator, because its phone is found by discovery.
void CheckConnection(const Options& options)
{
    if (options.mode == TConnectionMode::cmIR) {
        // Discovery finds the phone; there is no port to name.
        if (options.port || options.com)
            throw UsageError{"--mode irda finds the phone in infrared range: give no --port or --com"};
        return;
    }
    const int ways = (options.port ? 1 : 0) + (options.com ? 1 : 0) + (options.emulator ? 1 : 0);
    if (ways == 0)
        throw UsageError{"say how to reach the phone: --port DEVICE, --com N or --emulator"};
    if (ways > 1)
        throw UsageError{"use only one of --port, --com and --emulator"};
}

// Checks, in this order, that the command is known, the argument count, -r, --probe and then the
// connection options, so a wrong argument count is reported before a missing port.
const GalleryCommand& CheckCommand(const Options& options)
{
    const GalleryCommand* command = FindGalleryCommand(options.command);
    if (command == nullptr)
        throw UsageError{"unknown command '" + options.command + "'"};
    const int count = static_cast<int>(options.args.size());
    // A negative max_args means there is no upper limit.
    if (count < command->min_args || (command->max_args >= 0 && count > command->max_args))
        throw UsageError{"usage: vistafold " + options.command +
                         (command->arguments.empty() ? "" : " " + std::string(command->arguments))};
    if (options.recursive && !command->takes_recursive)
        throw UsageError{"-r is an option of get only"};
    // ports is handled before this is called, so --probe is wrong for every command that gets
    // here.
    if (options.probe)
        throw UsageError{"--probe is an option of ports only"};
    CheckConnection(options);
    return *command;
}

// A neighbourhood of this run's own, so that the built-in infrared phone is the only
// device in range.
class PrivateNeighbourhood {
public:
    // Throws when the directory cannot be made. The variable is set only once the directory
    // exists, so the infrared phone that ConnectInfrared starts afterwards uses it.
    PrivateNeighbourhood()
    {
        directory_ = MakeTemporaryDirectory("vistafold-irda-");
        SetEnvironmentVariable("VISTAFOLD_IRDA_DIR", directory_);
    }
    // Removes the whole neighbourhood and swallows errors so that the destructor cannot throw. The
    // environment variable still names the removed directory afterwards.
    ~PrivateNeighbourhood()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    // Copying is forbidden because each copy would remove the same directory.
    PrivateNeighbourhood(const PrivateNeighbourhood&) = delete;
    PrivateNeighbourhood& operator=(const PrivateNeighbourhood&) = delete;

private:
    std::string directory_;
};

// What a command does once the phone is connected; its exit status.
using ControlWork = std::function<int(TTesselVistafold& control)>;

// Configures the control from the options, opens it, runs the work and closes it. It returns the
// work's status unless Ctrl-C arrived, in which case kExitInterrupted wins.
int RunOnControl(TTesselVistafold& control, const Options& options, const ControlWork& work, std::ostream& err)
{
    control.SetConnectionMode(static_cast<int>(options.mode));
    control.SetInLogName(options.in_log);
    control.SetOutLogName(options.out_log);
    // Large blocks are used only on the cable; in infrared mode --fast is ignored.
    if (options.fast && options.mode != TConnectionMode::cmIR)
        control.SetDownloadBlockSize(TNokiaAppLoader::kLargestBlockSize);
    // Ctrl-C cancels what runs, as the control's Cancel does for a host: the transfer ends
    // at its next block and leaves nothing half-written, here or on the phone.
    const InterruptWatch interrupts([&control] { control.Cancel(); });
    // Shared by the failed-open path and the finished-work path, so both report an interruption
    // the same way.
    const auto interrupted = [&] {
        err << "vistafold: interrupted (Ctrl-C); nothing half-written was kept\n";
        return kExitInterrupted;
    };
    // When Open fails after a Ctrl-C, the failure is reported as an interruption rather than as a
    // missing phone.
    if (!control.Open()) {
        if (interrupts.Interrupted())
            return interrupted();
        // The control names the port and the device behind it.
        err << "vistafold: cannot connect to the phone: " << control.LastError() << '\n';
        return kExitNoPhone;
    }
    const int status = work(control);
    control.Close();
    // Checked after Close, because a transfer cancelled by Ctrl-C may return any status;
    // kExitInterrupted replaces it.
    return interrupts.Interrupted() ? interrupted() : status;
}

// With --emulator, the private neighbourhood is made first and the infrared phone is started in
// it, so that discovery sees only that phone. Destruction runs in reverse order: control first,
// neighbourhood last.
int ConnectInfrared(const Options& options, const ControlWork& work, std::ostream& err)
{
    std::unique_ptr<PrivateNeighbourhood> neighbourhood;
    std::unique_ptr<BuiltInPhone> emulated_phone;
    if (options.emulator) {
        try {
            neighbourhood = std::make_unique<PrivateNeighbourhood>();
            emulated_phone = StartBuiltInInfraredPhone();
        } catch (const std::exception& e) {
            err << "vistafold: cannot start the emulated phone: " << e.what() << '\n';
            return kExitNoPhone;
        }
    }
    // Declared after the emulated phone, so the control disconnects before it stops.
    TTesselVistafold control;
    return RunOnControl(control, options, work, err);
}

// Resolves the cable device and then runs the work on a control aimed at it. chosen carries the
// mode that --port auto found, while options keeps what the user gave.
int Connect(const Options& options, const ControlWork& work, std::ostream& err)
{
    if (options.mode == TConnectionMode::cmIR)
        return ConnectInfrared(options, work, err);

    std::unique_ptr<BuiltInPhone> emulated_phone;
    std::optional<std::string> device = options.port;
    Options chosen = options;
    // Compared with an optional, so this is false when no port was given.
    if (device == "auto") {
        std::string tried;
        // tried collects the names of the ports asked, for the message below.
        const auto found = FindAnsweringPort(CableModesToTry(options), tried);
        if (!found) {
            err << "vistafold: --port auto: no phone answered on any serial port"
                << (tried.empty() ? std::string(" (none found)") : " (asked " + tried + ")")
                << "; \"vistafold ports --probe\" shows what each one said\n";
            return kExitNoPhone;
        }
        err << "vistafold: --port auto: " << (found->model.empty() ? "a phone" : "a Nokia " + found->model)
            << " answers on " << found->device << " (" << ModeDescription(found->mode) << ")\n";
        device = found->device;
        // The answering phone's mode replaces the chosen one. For example, with no --mode, a phone
        // that answers only in dlr3 is run in dlr3.
        chosen.mode = found->mode;
    }
    if (options.emulator) {
        try {
            // The emulator follows the user's mode. auto and --emulator never meet here, because
            // CheckConnection allows only one way to reach the phone.
            emulated_phone = StartBuiltInPhone(options.mode == TConnectionMode::cmDLR3);
            device = emulated_phone->DevicePath();
        } catch (const std::exception& e) {
            err << "vistafold: cannot start the emulated phone: " << e.what() << '\n';
            return kExitNoPhone;
        }
    }
    // Declared after the emulated phone, so the control disconnects before it stops.
    TTesselVistafold control;
    // With no device, CheckConnection has left --com as the only way, so the fallback of 1 is not
    // used on the paths through RunVistafold and Mount.
    if (device)
        control.SetPortName(Utf8ToUtf16(*device));
    else
        control.SetComNumber(options.com.value_or(1));
    return RunOnControl(control, chosen, work, err);
}

// mount takes its own words, so they are parsed here and the connection is checked without
// CheckCommand.
int Mount(const Options& options, std::ostream& err)
{
    std::string error;
    std::optional<MountRequest> request = ParseMountArguments(options.args, error);
    if (!request)
        throw UsageError{error};
    CheckConnection(options);
    // Before the connection: without -f the mount goes on in a background process, which
    // must start the connection's threads itself.
    if (const std::optional<int> status = PrepareMount(*request, err))
        return *status;
    // Serving the mount is the work run on the connected control, and its status becomes the run's
    // status.
    return Connect(options, [&](TTesselVistafold& control) { return ServeMount(control, *request, err); }, err);
}

} // namespace

// Returns the process exit status; no UsageError or std::exception escapes it.
int RunVistafold(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progress_bars)
{
    try {
        const Options options = ParseOptions(args);
        // picture runs before help and before the defaults are applied, because it needs neither a
        // phone nor the defaults file.
        if (options.command == "picture")
            return RunPictureCommand(options.args, out, err);
        // Help is written before ApplyDefaults, so a broken defaults file still leaves help
        // usable, and WriteHelp shows that file's error.
        if (options.help || options.command == "help") {
            WriteHelp(out);
            return kExitOk;
        }
        if (options.command.empty())
            throw UsageError{"no command given"};
        // options keeps the command line alone: the checks on what the user typed use it, while
        // connecting uses with_defaults.
        Options with_defaults = options;
        ApplyDefaults(with_defaults);
        if (options.command == "ports") {
            if (!options.args.empty())
                throw UsageError{"usage: vistafold ports [--probe]"};
            // Only an explicit --mode irda is refused; CableModesToTry passes over an infrared
            // default.
            if (options.mode_chosen && options.mode == TConnectionMode::cmIR)
                throw UsageError{"ports lists serial ports, which --mode irda does not use"};
            if (options.recursive)
                throw UsageError{"-r is an option of get only"};
            return RunPortsCommand(options.probe, CableModesToTry(with_defaults),
                                   CommandOutput{out, err, options.json, progress_bars});
        }
        if (options.command == "mount")
            return Mount(with_defaults, err);
        // Throws UsageError before any connection is tried.
        const GalleryCommand& command = CheckCommand(with_defaults);
        const CommandOutput io{out, err, options.json, progress_bars};
        // io and command are captured by reference and live until Connect returns.
        return Connect(
            with_defaults,
            [&](TTesselVistafold& control) {
                return RunGalleryCommand(control, command, options.args, options.recursive, io);
            },
            err);
    } catch (const UsageError& usage) {
        err << "vistafold: " << usage.message << " (see vistafold --help)\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        err << "vistafold: " << e.what() << '\n';
        return kExitFailed;
    }
}

} // namespace vistafold::cli
