/*
 * Implements the gallery commands info, ls, tree, get, put, mkdir, rm, df and time on a connected
 * control. GalleryCommands is the table of names, usage text and argument counts, and
 * RunGalleryCommand sends each name to its handler. Most handlers resolve an ObjectRef through
 * GalleryBrowser, call the control, and write either JSON or text to io.out. Problems go to io.err
 * as lines starting with "vistafold: " and the command name. Transfers report through the
 * control's single OnProgress hook, which TransferProgress or Get sets before a transfer and
 * clears after it.
 */
#include "tools/cli/GalleryCommands.h"

#include "control/VistafoldComp.h"
#include "gallery/NokiaAppLoader.h"
#include "pictures/NokiaUtils.h"
#include "platform/DateTime.h"
#include "platform/FileBytes.h"
#include "platform/TextEncoding.h"
#include "tools/cli/GalleryBrowser.h"
#include "tools/cli/Interrupts.h"
#include "tools/cli/JsonWriter.h"
#include "tools/cli/LocalNames.h"
#include "tools/cli/ProgressBar.h"

#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <set>
#include <system_error>

namespace vistafold::cli {
namespace {

namespace fs = std::filesystem;

// Prints one error line and returns kExitFailed, so every `return Fail(...)` ends the command with
// the failure status.
int Fail(const CommandOutput& io, const std::string& what)
{
    io.err << "vistafold: " << what << '\n';
    return kExitFailed;
}

// Shows the control's transfers on a progress bar for as long as it lives.
class TransferProgress {
public:
    // Installs itself as the control's only OnProgress handler. Copies are deleted because the
    // lambda captures this, and a copy's destructor would clear the hook the original still relies
    // on.
    TransferProgress(TTesselVistafold& control, const CommandOutput& io, std::string label)
        : control_(control), bar_(io.err, io.progress, std::move(label), ProgressUnit::Bytes)
    {
        control_.OnProgress = [this](std::uint64_t done, std::uint64_t total) { bar_.Update(done, total); };
    }
    // Clearing the hook stops the control from calling into a bar that no longer exists. A second
    // live TransferProgress would overwrite the hook, and the first one's destructor would then
    // clear it.
    ~TransferProgress() { control_.OnProgress = nullptr; }
    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

private:
    TTesselVistafold& control_;
    ProgressBar bar_;
};

// Writes fields only; the caller opens and closes the JSON object, so WriteTreeJson can add
// "error" and "children" to the same object.
void WriteObjectJson(JsonWriter& json, const GalleryObject& object)
{
    json.Key("name");
    json.String(Utf16ToUtf8(object.name));
    json.Key("code");
    json.Number(object.code);
    json.Key("folder");
    json.Bool(object.is_dir);
    json.Key("size");
    json.Number(object.size);
    json.Key("date");
    json.String(FormatDateTime(object.date));
}

std::string SizeColumn(const GalleryObject& object)
{
    return object.is_dir ? std::string("-") : std::to_string(object.size);
}

// Kind is left-aligned in 7 columns, size right-aligned in 10, then the date, the code
// left-aligned in 10 and the name, with "/" after folders. std::right is restored at the end
// because the alignment flag stays set on the stream.
void WriteRow(std::ostream& out, const GalleryObject& object)
{
    out << std::left << std::setw(7) << (object.is_dir ? "folder" : "file") << std::right << std::setw(10)
        << SizeColumn(object) << "  " << FormatDateTime(object.date) << "  " << std::left << std::setw(10)
        << object.code << ' ' << DisplayName(object.name) << (object.is_dir ? "/" : "") << std::right << '\n';
}

// info --------------------------------------------------------------------------------

int Info(TTesselVistafold& control, const CommandOutput& io)
{
    // Every value is gathered first and the failures are printed after the output, so a partial
    // answer still shows its other fields and the command exits with kExitFailed.
    std::vector<std::string> failures;
    const std::string product_code = control.ProductCode();
    if (product_code.empty())
        failures.push_back("the phone did not report its product code");
    const std::string model = ModelFromProductCode(product_code);
    const std::string imei = Utf16ToUtf8(control.GetIMEI());
    if (imei.empty())
        failures.push_back("the phone did not report its IMEI");
    // A clock of 0 means no answer; when the control left no LastError, a fixed message is used
    // instead.
    const double clock = control.GetPhoneTime();
    if (clock == 0)
        failures.push_back(control.LastError().empty() ? "the phone did not report its clock" : control.LastError());
    const std::uint32_t free_memory = control.GetFreeMemory();
    // A free-memory reading of 0 is treated as a failure and reported with the control's LastError
    // as it stands.
    if (free_memory == 0)
        failures.push_back(control.LastError());
    // Levels the phone has not reported yet are no failure: many phones send their signal
    // only when it changes.
    const int battery = control.BatteryLevel();
    const int signal = control.SignalLevel();

    if (io.json) {
        JsonWriter json(io.out);
        json.BeginObject();
        json.Key("product_code");
        json.String(product_code);
        json.Key("model");
        json.String(model);
        json.Key("imei");
        json.String(imei);
        json.Key("phone_time");
        // A missing value is written as JSON null, not as an empty string or 0.
        clock == 0 ? json.Null() : json.String(FormatDateTime(clock));
        json.Key("free_memory");
        free_memory == 0 ? json.Null() : json.Number(free_memory);
        json.Key("battery");
        battery < 0 ? json.Null() : json.Number(battery);
        json.Key("signal");
        signal < 0 ? json.Null() : json.Number(signal);
        json.EndObject();
        io.out << '\n';
    } else {
        // Text form: an empty string shows as "unavailable", a negative level as "unknown", and 57
        // as "57 %".
        auto value = [](const std::string& text) { return text.empty() ? std::string("unavailable") : text; };
        auto level = [](int percent) { return percent < 0 ? std::string("unknown") : std::to_string(percent) + " %"; };
        io.out << "product code  " << value(product_code) << '\n'
               << "model         " << value(model) << '\n'
               << "IMEI          " << value(imei) << '\n'
               << "phone clock   " << (clock == 0 ? std::string("unavailable") : FormatDateTime(clock)) << '\n'
               << "free memory   "
               << (free_memory == 0 ? std::string("unavailable")
                                    : std::to_string(free_memory) + " bytes (" + FormatBytes(free_memory) + ")")
               << '\n'
               << "battery       " << level(battery) << '\n'
               << "signal        " << level(signal) << '\n';
    }
    for (const std::string& failure : failures)
        io.err << "vistafold: info: " << failure << '\n';
    return failures.empty() ? kExitOk : kExitFailed;
}

// ls ----------------------------------------------------------------------------------

int List(TTesselVistafold& control, const std::vector<std::string>& args, const CommandOutput& io)
{
    GalleryBrowser browser(control);
    std::string error;
    // With no argument the root folder is listed.
    const ObjectRef ref = ParseObjectRef(args.empty() ? "/" : args[0]);
    const auto folder = browser.Resolve(ref, error);
    if (!folder)
        return Fail(io, "ls: " + error);

    std::vector<GalleryObject> entries;
    std::vector<std::string> failures;
    // A folder whose listing the phone cut short still lists what it gave, but the command exits
    // with kExitFailed.
    if (!folder->left_out.empty())
        failures.push_back(folder->left_out);
    // A reference to a file lists that one file as a single row.
    if (!folder->is_dir) {
        entries.push_back(*folder);
    } else if (!folder->children.empty()) {
        // The resolved folder was the last object read, so its children are the
        // control's list; the cursor reads each of them once.
        for (bool more = control.GetFirst(); more; more = control.GetNext()) {
            if (!control.LastError().empty()) {
                failures.push_back("could not read object " + std::to_string(control.ObjectCode()) + ": " +
                                   control.LastError());
                continue;
            }
            entries.push_back(GalleryObject{control.ObjectCode(), control.ObjectName(), control.ObjectSize(),
                                            control.ObjectDate(), control.IsDir(), {}, {}});
        }
    }

    if (io.json) {
        JsonWriter json(io.out);
        json.BeginArray();
        for (const GalleryObject& entry : entries) {
            json.BeginObject();
            WriteObjectJson(json, entry);
            json.EndObject();
        }
        json.EndArray();
        io.out << '\n';
    } else {
        // The header's column widths match those in WriteRow.
        io.out << "KIND         SIZE  DATE                 CODE       NAME\n";
        for (const GalleryObject& entry : entries)
            WriteRow(io.out, entry);
    }
    for (const std::string& failure : failures)
        io.err << "vistafold: ls: " << failure << '\n';
    return failures.empty() ? kExitOk : kExitFailed;
}

// tree --------------------------------------------------------------------------------

void WriteTreeText(std::ostream& out, const GalleryTree& node, const std::string& prefix)
{
    // Each level extends the prefix with "    " below a last child and with "│   " otherwise, so a
    // vertical line continues only where more siblings follow.
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const GalleryTree& child = node.children[i];
        const bool last = i + 1 == node.children.size();
        out << prefix << (last ? "└── " : "├── ");
        // An entry that was never read (a repeat or a failed read) has no name and is shown by its
        // code. A named entry that has an error prints as usual; its error goes to err later.
        if (!child.error.empty() && child.object.name.empty()) {
            out << "[object " << child.object.code << " unreadable]\n";
            continue;
        }
        out << DisplayName(child.object.name);
        if (child.object.is_dir)
            out << '/';
        else
            out << "  (" << FormatBytes(child.object.size) << ')';
        out << '\n';
        WriteTreeText(out, child, prefix + (last ? "    " : "│   "));
    }
}

void WriteTreeJson(JsonWriter& json, const GalleryTree& node)
{
    json.BeginObject();
    WriteObjectJson(json, node.object);
    if (!node.error.empty()) {
        json.Key("error");
        json.String(node.error);
    }
    // "children" is written only for folders, and an empty folder gets [].
    if (node.object.is_dir) {
        json.Key("children");
        json.BeginArray();
        for (const GalleryTree& child : node.children)
            WriteTreeJson(json, child);
        json.EndArray();
    }
    json.EndObject();
}

// Pre-order, so the messages come out in tree order. The root's error is the top object's left_out
// note, which ReadTree stored there.
void CollectTreeErrors(const GalleryTree& node, std::vector<std::string>& errors)
{
    if (!node.error.empty())
        errors.push_back(node.error);
    for (const GalleryTree& child : node.children)
        CollectTreeErrors(child, errors);
}

bool ReadTreeWithProgress(GalleryBrowser& browser, const GalleryObject& top, GalleryTree& tree,
                          const CommandOutput& io)
{
    // The total passed is the count of objects known so far, which grows while the tree is read,
    // so the bar's total can rise.
    ProgressBar bar(io.err, io.progress, "reading", ProgressUnit::Objects);
    return browser.ReadTree(top, tree, [&](std::uint64_t read, std::uint64_t known) { bar.Update(read, known); });
}

int Tree(TTesselVistafold& control, const std::vector<std::string>& args, const CommandOutput& io)
{
    GalleryBrowser browser(control);
    std::string error;
    const auto top = browser.Resolve(ParseObjectRef(args.empty() ? "/" : args[0]), error);
    if (!top)
        return Fail(io, "tree: " + error);
    GalleryTree tree;
    // The tree is printed even when incomplete; the errors follow on err and the status reflects
    // them.
    const bool complete = ReadTreeWithProgress(browser, *top, tree, io);
    if (io.json) {
        JsonWriter json(io.out);
        WriteTreeJson(json, tree);
        io.out << '\n';
    } else {
        // The top object goes on its own line, and its descendants go below it with branch
        // prefixes.
        io.out << DisplayName(tree.object.name) << (tree.object.is_dir ? "/" : "") << '\n';
        WriteTreeText(io.out, tree, "");
    }
    std::vector<std::string> errors;
    CollectTreeErrors(tree, errors);
    for (const std::string& e : errors)
        io.err << "vistafold: tree: " << e << '\n';
    return complete ? kExitOk : kExitFailed;
}

// get ---------------------------------------------------------------------------------

struct SavedFile {
    std::string object;
    std::uint32_t code;
    std::uintmax_t size;
    std::string file;
};

// What was written, as the file holds it: the phone may have said another size when the
// tree was read than when the file was fetched.
SavedFile Saved(std::string object_text, std::uint32_t code, const fs::path& file)
{
    // Size comes from the file on disk; if it cannot be read, 0 is reported.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    return {std::move(object_text), code, ec ? 0 : size, Utf8FromPath(file)};
}

bool DownloadOne(TTesselVistafold& control, const GalleryObject& object, const std::string& object_text,
                 const fs::path& target, const CommandOutput& io, std::vector<SavedFile>& saved, std::string& error)
{
    // Scoped to this call, so the hook is cleared whether the download succeeds or fails.
    TransferProgress progress(control, io, DisplayName(object.name));
    if (!control.DownloadFile(object.code, target.u16string())) {
        error = object_text + ": " + control.LastError();
        return false;
    }
    saved.push_back(Saved(object_text, object.code, target));
    return true;
}

// object points into the GalleryTree that was planned, so that tree must outlive the plan; in Get
// both live in the same block.
struct PlannedFile {
    const GalleryObject* object;
    fs::path local;
    std::string text;  // the file's gallery path for messages
};

struct FolderPlan {
    std::vector<PlannedFile> files;
    // Sum of the sizes the phone reported for the planned files, used as the total of the download
    // bar.
    std::uint64_t bytes = 0;
};

// Creates the local folders of the tree below `directory` and lists the files to fetch.
// Every local name is made from the phone's through SafeLocalName, so nothing is
// written outside `directory`.
bool PlanFolder(const GalleryTree& node, const fs::path& directory, const std::string& object_text, FolderPlan& plan,
                std::vector<std::string>& errors)
{
    std::error_code ec;
    fs::create_directories(directory, ec);
    // The is_directory check catches a path that exists but is not a folder even when ec is clear.
    if (ec || !fs::is_directory(directory)) {
        errors.push_back("cannot create the directory " + Utf8FromPath(directory) + ": " +
                         (ec ? ec.message() : std::string("a file of that name exists")));
        return false;
    }
    bool complete = true;
    // A fresh set for each folder, shared by all of that folder's children in their calls to
    // UniqueLocalName.
    std::set<std::string> taken;
    for (const GalleryTree& child : node.children) {
        // The message path adds "/" only when the parent lacks one, so root "/" plus "logo.bmp"
        // gives "/logo.bmp". An unread entry is named "[object 17]".
        const std::string child_text = object_text + (object_text.ends_with('/') ? "" : "/") +
                                       (child.object.name.empty() && !child.error.empty()
                                            ? "[object " + std::to_string(child.object.code) + "]"
                                            : DisplayName(child.object.name));
        // An entry with a name is still planned after its error is recorded, so a folder whose
        // listing was cut short still has its known contents fetched.
        if (!child.error.empty()) {
            errors.push_back(child_text + ": " + child.error);
            complete = false;
            if (child.object.name.empty())
                continue;
        }
        const auto local = PathInDirectory(directory, UniqueLocalName(SafeLocalName(child.object.name), taken));
        if (!local) {
            errors.push_back(child_text + ": no safe local name for it");
            complete = false;
            continue;
        }
        if (child.object.is_dir) {
            if (!PlanFolder(child, *local, child_text, plan, errors))
                complete = false;
        } else {
            plan.files.push_back({&child.object, *local, child_text});
            plan.bytes += child.object.size;
        }
    }
    return complete;
}

int Get(TTesselVistafold& control, const std::vector<std::string>& args, bool recursive, const CommandOutput& io)
{
    GalleryBrowser browser(control);
    std::string error;
    const ObjectRef ref = ParseObjectRef(args[0]);
    const auto object = browser.Resolve(ref, error);
    if (!object)
        return Fail(io, "get: " + error);
    if (object->is_dir && !recursive)
        return Fail(io, "get: " + ref.text + " is a folder (or an empty file, which the phone cannot tell apart); use get -r");

    const std::string local_name = SafeLocalName(object->name);
    // Without DEST, the file is saved under its safe local name in the current directory. A DEST
    // that is an existing directory receives the file under that safe name. Any other DEST is used
    // as the file path exactly as given.
    fs::path target = PathFromUtf8(args.size() > 1 ? args[1] : local_name);
    std::error_code ec;
    // If the check fails, ec is set and the result is false, so DEST is then treated as a file
    // path.
    if (args.size() > 1 && fs::is_directory(target, ec)) {
        const auto inside = PathInDirectory(target, local_name);
        if (!inside)
            return Fail(io, "get: no safe local name for " + ref.text);
        target = *inside;
    }

    std::vector<SavedFile> saved;
    std::vector<std::string> errors;
    bool complete = true;
    if (!object->is_dir) {
        complete = DownloadOne(control, *object, ref.text, target, io, saved, error);
        if (!complete)
            errors.push_back(error);
    } else {
        GalleryTree tree;
        // Errors from reading the tree make the result incomplete, but planning and downloading go
        // on with whatever was read.
        complete = ReadTreeWithProgress(browser, *object, tree, io);
        FolderPlan plan;
        if (!PlanFolder(tree, target, ref.text, plan, errors))
            complete = false;
        // done_before adds each finished file's phone-reported size, failed ones included, so the
        // bar keeps rising across files. After a 1000-byte and a 500-byte file, 200 bytes into the
        // third shows 1700 of plan.bytes.
        std::uint64_t done_before = 0;
        ProgressBar bar(io.err, io.progress, "get " + local_name, ProgressUnit::Bytes);
        // One hook covers the whole plan instead of a TransferProgress per file. It captures
        // locals by reference and is cleared at the end of the loop, before they go out of scope.
        control.OnProgress = [&](std::uint64_t done, std::uint64_t) { bar.Update(done_before + done, plan.bytes); };
        for (const PlannedFile& file : plan.files) {
            // Interrupts are checked only between files.
            if (InterruptRequested()) {
                complete = false;
                break;
            }
            if (!control.DownloadFile(file.object->code, file.local.u16string())) {
                errors.push_back(file.text + ": " + control.LastError());
                complete = false;
            } else {
                saved.push_back(Saved(file.text, file.object->code, file.local));
            }
            done_before += file.object->size;
        }
        control.OnProgress = nullptr;
    }

    // Only the files actually saved are listed, even when the command fails.
    if (io.json) {
        JsonWriter json(io.out);
        json.BeginArray();
        for (const SavedFile& file : saved) {
            json.BeginObject();
            json.Key("object");
            json.String(file.object);
            json.Key("code");
            json.Number(file.code);
            json.Key("size");
            json.Number(file.size);
            json.Key("file");
            json.String(file.file);
            json.EndObject();
        }
        json.EndArray();
        io.out << '\n';
    } else {
        for (const SavedFile& file : saved)
            io.out << "saved " << file.object << " (" << file.size << " bytes) to " << file.file << '\n';
    }
    for (const std::string& e : errors)
        io.err << "vistafold: get: " << e << '\n';
    return complete ? kExitOk : kExitFailed;
}

// put ---------------------------------------------------------------------------------

int Put(TTesselVistafold& control, const std::vector<std::string>& args, const CommandOutput& io)
{
    // The last argument is the target folder and all the others are local files.
    const std::vector<std::string> locals(args.begin(), args.end() - 1);
    // Every local file is checked before anything is sent, so that a typing error does
    // not leave half of the files on the phone.
    for (const std::string& local : locals)
        if (const std::string reason = platform::UnreadableFileReason(local); !reason.empty())
            return Fail(io, "put: cannot read " + local + ": " + reason);
    GalleryBrowser browser(control);
    std::string error;
    const ObjectRef ref = ParseObjectRef(args.back());
    const auto folder = browser.Resolve(ref, error);
    if (!folder)
        return Fail(io, "put: " + error);
    if (!folder->is_dir)
        return Fail(io, "put: " + ref.text + " is not a folder");

    struct Uploaded {
        std::string local;
        std::uint32_t code;
        std::uint32_t size;
        std::string name;
    };
    std::vector<Uploaded> uploaded;
    std::vector<std::string> errors;
    // An interrupt stops before the next file; files already uploaded are still listed.
    for (const std::string& local : locals) {
        if (InterruptRequested())
            break;
        // The phone name is the last component of the local path.
        const std::string name = Utf8FromPath(PathFromUtf8(local).filename());
        TransferProgress progress(control, io, "put " + name);
        // After a successful upload, the control's current object is the new file, so its code,
        // size and name are taken as the phone reports them.
        if (control.UploadFile(folder->code, Utf8ToUtf16(local), Utf8ToUtf16(name)))
            uploaded.push_back({local, control.ObjectCode(), control.ObjectSize(), Utf16ToUtf8(control.ObjectName())});
        else
            errors.push_back(local + ": " + control.LastError());
    }

    if (io.json) {
        JsonWriter json(io.out);
        json.BeginArray();
        for (const Uploaded& file : uploaded) {
            json.BeginObject();
            json.Key("file");
            json.String(file.local);
            json.Key("name");
            json.String(file.name);
            json.Key("code");
            json.Number(file.code);
            json.Key("size");
            json.Number(file.size);
            json.EndObject();
        }
        json.EndArray();
        io.out << '\n';
    } else {
        for (const Uploaded& file : uploaded)
            io.out << "uploaded " << file.local << " to " << ref.text << " as " << file.name << " (code " << file.code
                   << ", " << file.size << " bytes)\n";
    }
    for (const std::string& e : errors)
        io.err << "vistafold: put: " << e << '\n';
    return errors.empty() ? kExitOk : kExitFailed;
}

// mkdir, rm, df, time ------------------------------------------------------------------

int MakeFolder(TTesselVistafold& control, const std::vector<std::string>& args, const CommandOutput& io)
{
    // args[0] is the parent and args[1] the new name. The name is checked before any phone
    // request, and a bad one gives kExitUsage rather than kExitFailed.
    const std::string& name = args[1];
    if (name.empty() || name.find('/') != std::string::npos) {
        io.err << "vistafold: mkdir: a folder name must not be empty or contain '/'\n";
        return kExitUsage;
    }
    GalleryBrowser browser(control);
    std::string error;
    const ObjectRef ref = ParseObjectRef(args[0]);
    const auto parent = browser.Resolve(ref, error);
    if (!parent)
        return Fail(io, "mkdir: " + error);
    if (!parent->is_dir)
        return Fail(io, "mkdir: " + ref.text + " is not a folder");
    // A returned code of 0 signals failure.
    const std::uint32_t code = control.CreateFolder(parent->code, Utf8ToUtf16(name));
    if (code == 0)
        return Fail(io, "mkdir: " + name + " in " + ref.text + ": " + control.LastError());
    if (io.json) {
        JsonWriter json(io.out);
        json.BeginObject();
        json.Key("name");
        // Reports the name the control holds after creation, not the argument as typed.
        json.String(Utf16ToUtf8(control.ObjectName()));
        json.Key("code");
        json.Number(code);
        json.EndObject();
        io.out << '\n';
    } else {
        io.out << "created folder " << DisplayName(control.ObjectName()) << " in " << ref.text << " (code " << code
               << ")\n";
    }
    return kExitOk;
}

int Remove(TTesselVistafold& control, const std::vector<std::string>& args, const CommandOutput& io)
{
    GalleryBrowser browser(control);
    std::string error;
    const ObjectRef ref = ParseObjectRef(args[0]);
    const auto object = browser.Resolve(ref, error);
    if (!object)
        return Fail(io, "rm: " + error);
    // The root is refused here, before the phone is asked.
    if (object->code == RootFolderCode)
        return Fail(io, "rm: the gallery's root folder cannot be deleted");
    if (!control.DeleteObject(object->code))
        return Fail(io, "rm: " + ref.text + ": " + control.LastError());
    if (io.json) {
        JsonWriter json(io.out);
        json.BeginObject();
        json.Key("deleted");
        json.String(ref.text);
        json.Key("code");
        json.Number(object->code);
        json.EndObject();
        io.out << '\n';
    } else {
        io.out << "deleted " << ref.text << " (code " << object->code << ")\n";
    }
    return kExitOk;
}

int FreeMemory(TTesselVistafold& control, const CommandOutput& io)
{
    const std::uint32_t free_memory = control.GetFreeMemory();
    // A reading of 0 counts as a failure, as in Info.
    if (free_memory == 0)
        return Fail(io, "df: " + control.LastError());
    if (io.json) {
        JsonWriter json(io.out);
        json.BeginObject();
        json.Key("free_memory");
        json.Number(free_memory);
        json.EndObject();
        io.out << '\n';
    } else {
        io.out << "free memory: " << free_memory << " bytes (" << FormatBytes(free_memory) << ")\n";
    }
    return kExitOk;
}

int PhoneTime(TTesselVistafold& control, const CommandOutput& io)
{
    const double clock = control.GetPhoneTime();
    if (clock == 0)
        return Fail(io, "time: " + (control.LastError().empty() ? std::string("the phone did not report its clock")
                                                                 : control.LastError()));
    if (io.json) {
        JsonWriter json(io.out);
        json.BeginObject();
        json.Key("phone_time");
        json.String(FormatDateTime(clock));
        json.EndObject();
        io.out << '\n';
    } else {
        io.out << FormatDateTime(clock) << '\n';
    }
    return kExitOk;
}

} // namespace

// Splits the double into calendar parts and formats them zero-padded as "YYYY-MM-DD hh:mm:ss".
std::string FormatDateTime(double date_time)
{
    const platform::DateTimeParts parts = platform::DecodeDateTime(date_time);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.year, parts.month, parts.day, parts.hour,
                  parts.minute, parts.second);
    return text;
}

const std::vector<GalleryCommand>& GalleryCommands()
{
    // Handlers index args without checking, so they rely on these counts being enforced: get reads
    // args[0], mkdir reads args[0] and args[1], and put reads the last argument. get is the only
    // entry with true, and it is the only handler that takes a recursive flag.
    static const std::vector<GalleryCommand> commands = {
        {"info", "", 0, 0, false},
        {"ls", "[FOLDER]", 0, 1, false},
        {"tree", "[FOLDER]", 0, 1, false},
        {"get", "[-r] OBJECT [DEST]", 1, 2, true},
        {"put", "LOCAL... FOLDER", 2, -1, false},
        {"mkdir", "FOLDER NAME", 2, 2, false},
        {"rm", "OBJECT", 1, 1, false},
        {"df", "", 0, 0, false},
        {"time", "", 0, 0, false},
    };
    return commands;
}

const GalleryCommand* FindGalleryCommand(std::string_view name)
{
    // A linear search by exact name; an unknown name gives nullptr.
    for (const GalleryCommand& command : GalleryCommands())
        if (command.name == name)
            return &command;
    return nullptr;
}

int RunGalleryCommand(TTesselVistafold& control, const GalleryCommand& command, const std::vector<std::string>& args,
                      bool recursive, const CommandOutput& io)
{
    // Dispatches on the name; any name not matched above falls through to PhoneTime, so only
    // entries from the table should be passed in.
    const std::string_view name = command.name;
    if (name == "info")
        return Info(control, io);
    if (name == "ls")
        return List(control, args, io);
    if (name == "tree")
        return Tree(control, args, io);
    if (name == "get")
        return Get(control, args, recursive, io);
    if (name == "put")
        return Put(control, args, io);
    if (name == "mkdir")
        return MakeFolder(control, args, io);
    if (name == "rm")
        return Remove(control, args, io);
    if (name == "df")
        return FreeMemory(control, io);
    return PhoneTime(control, io);
}

} // namespace vistafold::cli
