/*
 * Lists the machine's serial devices and, when asked, tries each cable mode on each one by opening
 * a phone session and asking the phone who it is. Ask runs one session in one mode. Probe walks
 * the modes for one device and stops at a port that will not open, or at the first answer when a
 * port is being chosen automatically. RunPortsCommand prints each device's row before probing it,
 * then prints that device's per-mode lines; in JSON mode it prints nothing until every device has
 * been probed and then writes one array. FindAnsweringPort uses the same probe but returns at the
 * first device and mode that answer.
 */
#include "tools/cli/PortCommands.h"

#include "pictures/NokiaUtils.h"
#include "serial/SerialDevices.h"
#include "session/NokiaPhone.h"
#include "tools/cli/JsonWriter.h"

#include <algorithm>
#include <iomanip>

namespace vistafold::cli {
namespace {

// What one cable mode got from a device.
struct ModeAnswer {
    TConnectionMode mode = TConnectionMode::cmDAU9P;
    bool answered = false;
    std::string product_code;
    std::string model;
    // Why the port did not open, when it did not; empty when it opened (answered or not).
    std::string port_problem;
};

// One device with its answers in the order the modes were asked; the list is empty when no probe
// was run.
struct PortProbe {
    SerialDevice device;
    std::vector<ModeAnswer> answers;
};

// Connects a session on the device in one mode and asks the phone who it is. A port
// that does not open gives the same reason in every mode, so the caller asks no further.
ModeAnswer Ask(const std::string& device, TConnectionMode mode)
{
    ModeAnswer answer;
    answer.mode = mode;
    TNokiaPhone phone;
    phone.SetDeviceName(device);
    phone.SetConnectionMode(mode);
    if (phone.Connect()) {
        phone.Identify(answer.product_code);
        // A session that connects counts as an answer whatever Identify leaves in the product
        // code; the model is looked up from that code and may be empty.
        answer.answered = true;
        answer.model = ModelFromProductCode(answer.product_code);
        phone.Disconnect();
    } else {
        // Probe stops at a non-empty reason; an empty reason means the port opened but no phone
        // answered.
        answer.port_problem = phone.LastConnectError();
    }
    return answer;
}

enum class Until { AllModesAsked, FirstAnswer };

PortProbe Probe(const SerialDevice& device, const std::vector<TConnectionMode>& modes, Until until)
{
    PortProbe probe{device, {}};
    for (const TConnectionMode mode : modes) {
        const ModeAnswer& answer = probe.answers.emplace_back(Ask(device.path, mode));
        // Stops on a port problem in every case, and on an answer only for FirstAnswer: with modes
        // dau9p, dlr3, irda and dlr3 answering, FirstAnswer keeps two answers while AllModesAsked
        // keeps three.
        if (!answer.port_problem.empty() || (answer.answered && until == Until::FirstAnswer))
            break;
    }
    return probe;
}

// With kind "K", vendor "V", product "P" and usb_id "I" the result is "K: V P (I)"; with none of
// the USB fields it is just "K".
std::string Description(const SerialDevice& device)
{
    std::string text = device.kind;
    std::string usb = device.vendor;
    if (!device.product.empty())
        usb += (usb.empty() ? "" : " ") + device.product;
    if (!device.usb_id.empty())
        usb += (usb.empty() ? "" : " ") + ("(" + device.usb_id + ")");
    return usb.empty() ? text : text + ": " + usb;
}

std::string PhoneText(const ModeAnswer& answer)
{
    // With model "6610" and product code "C" the text is "a Nokia 6610 answers (C)"; with neither
    // it is "a phone answers".
    const std::string model = answer.model.empty() ? "a phone" : "a Nokia " + answer.model;
    return model + " answers" + (answer.product_code.empty() ? "" : " (" + answer.product_code + ")");
}

void WriteProbeLines(std::ostream& out, const PortProbe& probe)
{
    for (const ModeAnswer& answer : probe.answers) {
        if (!answer.port_problem.empty()) {
            out << "    cannot open: " << answer.port_problem << '\n';
            continue;
        }
        // The mode name and its colon are padded to seven columns so the answers line up;
        // std::right then undoes the sticky left alignment.
        out << "    " << std::left << std::setw(7) << (std::string(ModeOptionName(answer.mode)) + ":") << std::right
            << (answer.answered ? PhoneText(answer) : "no answer") << '\n';
    }
}

// Every device gets the same six string fields; the "probe" array appears only when probing was
// asked for, and its "error" is null for a port that opened.
void WriteJson(std::ostream& out, const std::vector<PortProbe>& probes, bool probed)
{
    JsonWriter json(out);
    json.BeginArray();
    for (const PortProbe& probe : probes) {
        const SerialDevice& device = probe.device;
        json.BeginObject();
        json.Key("port");
        json.String(device.path);
        json.Key("device");
        json.String(device.device);
        json.Key("kind");
        json.String(device.kind);
        json.Key("vendor");
        json.String(device.vendor);
        json.Key("product");
        json.String(device.product);
        json.Key("usb_id");
        json.String(device.usb_id);
        if (probed) {
            json.Key("probe");
            json.BeginArray();
            for (const ModeAnswer& answer : probe.answers) {
                json.BeginObject();
                json.Key("mode");
                json.String(ModeOptionName(answer.mode));
                json.Key("answered");
                json.Bool(answer.answered);
                json.Key("product_code");
                json.String(answer.product_code);
                json.Key("model");
                json.String(answer.model);
                json.Key("error");
                answer.port_problem.empty() ? json.Null() : json.String(answer.port_problem);
                json.EndObject();
            }
            json.EndArray();
        }
        json.EndObject();
    }
    json.EndArray();
    out << '\n';
}

} // namespace

// A value outside the three cases gets an empty name.
const char* ModeOptionName(TConnectionMode mode)
{
    switch (mode) {
    case TConnectionMode::cmDAU9P: return "dau9p";
    case TConnectionMode::cmDLR3: return "dlr3";
    case TConnectionMode::cmIR: return "irda";
    }
    return "";
}

const char* ModeDescription(TConnectionMode mode)
{
    switch (mode) {
    case TConnectionMode::cmDAU9P: return "DAU-9P cable";
    case TConnectionMode::cmDLR3: return "DLR-3 cable";
    case TConnectionMode::cmIR: return "infrared";
    }
    return "";
}

int RunPortsCommand(bool probe, const std::vector<TConnectionMode>& modes, const CommandOutput& io)
{
    const std::vector<SerialDevice> devices = ListSerialDevices();
    // The minimum widths are the lengths of the headings "PORT" and "DEVICE", so a short path
    // still leaves room for its heading.
    std::size_t port_width = 4, device_width = 6;
    for (const SerialDevice& device : devices) {
        port_width = std::max(port_width, device.path.size());
        device_width = std::max(device_width, device.device.size());
    }
    if (!io.json && devices.empty())
        io.out << "no serial ports found\n";
    else if (!io.json)
        io.out << std::left << std::setw(static_cast<int>(port_width)) << "PORT" << "  "
               << std::setw(static_cast<int>(device_width)) << "DEVICE" << "  DESCRIPTION\n";

    std::vector<PortProbe> probes;
    bool answered = false;
    for (const SerialDevice& device : devices) {
        if (!io.json) {
            // Each row before its probe, which takes seconds where nothing answers.
            io.out << std::left << std::setw(static_cast<int>(port_width)) << device.path << "  "
                   << std::setw(static_cast<int>(device_width)) << device.device << std::right << "  "
                   << Description(device) << std::endl;
        }
        // Without probe, an empty answer list keeps the JSON and the line output free of probe
        // data.
        PortProbe result = probe ? Probe(device, modes, Until::AllModesAsked) : PortProbe{device, {}};
        // Becomes true once any mode on any device has answered, and then stays true.
        answered = answered || std::any_of(result.answers.begin(), result.answers.end(),
                                           [](const ModeAnswer& answer) { return answer.answered; });
        if (!io.json)
            WriteProbeLines(io.out, result);
        probes.push_back(std::move(result));
    }
    if (io.json)
        WriteJson(io.out, probes, probe);
    // kExitNoPhone only when probing found no phone anywhere; listing alone always succeeds.
    return probe && !answered ? kExitNoPhone : kExitOk;
}

std::optional<AnsweringPort> FindAnsweringPort(const std::vector<TConnectionMode>& modes, std::string& tried)
{
    // Starts empty, so after a failure it holds only the paths from this call, joined as "A, B".
    tried.clear();
    for (const SerialDevice& device : ListSerialDevices()) {
        tried += (tried.empty() ? "" : ", ") + device.path;
        // Devices are tried in listing order and modes in the given order, and the first answer
        // wins.
        for (const ModeAnswer& answer : Probe(device, modes, Until::FirstAnswer).answers) {
            if (answer.answered)
                return AnsweringPort{device.path, answer.mode, answer.model};
        }
    }
    return std::nullopt;
}

} // namespace vistafold::cli
