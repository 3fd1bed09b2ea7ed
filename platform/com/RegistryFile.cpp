/*
 * Keeps the registry as a text file of bracketed key lines, each followed by its value lines, and
 * reads and rewrites that file. ReadRegistry merges the machine's file and then the user's file
 * into one tree, so the user's values win. ChangeRegistryFile works only on the user's file: it
 * takes an exclusive lock on a ".lock" file beside it, parses the file again, runs the caller's
 * change and writes only when the formatted text differs. Each write goes to a temporary file that
 * is renamed over the old one. The tree is keyed by lower-case paths and value names, and each
 * entry keeps the spelling it was first given.
 */
#include "RegistryFile.h"

#include "Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vistafold::com {
namespace {

// Written as a comment line; the parser skips every line starting with ';', so the header is never
// checked on reading.
constexpr std::string_view kHeader = "; Vistafold registry, version 1";

// An open file descriptor that closes itself.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A user's registry is theirs alone; the machine's is read by every user.
constexpr mode_t kPrivateFile = 0600, kPrivateFolder = 0700;
constexpr mode_t kSharedFile = 0644, kSharedFolder = 0755;

// Creates missing parents first, each with the same mode; a path that exists but is not a
// directory gives false. EEXIST counts as success because another process may create the folder
// between the stat and the mkdir.
bool MakeDirectories(const std::string& directory, mode_t mode)
{
    if (directory.empty())
        return true;
    struct stat info{};
    if (::stat(directory.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    const auto slash = directory.find_last_of('/');
    // The slash > 0 test stops the recursion at the root: for "/a/b" it goes to "/a", whose only
    // slash is at 0.
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(directory.substr(0, slash), mode))
        return false;
    if (::mkdir(directory.c_str(), mode) != 0)
        return errno == EEXIST;
    // Reached only for folders made here; folders that already existed keep their mode.
    return ::chmod(directory.c_str(), mode) == 0;  // whatever the umask took away
}

std::string DirectoryOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    // A path without a slash gives the empty string, which MakeDirectories takes as nothing to
    // create.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Holds the lock file locked while it lives.
class RegistryLock {
public:
    // The lock is on a separate file, so it survives WriteWhole renaming a new data file over the
    // old one. Interrupted waits are retried. If the lock file cannot be opened, Locked reports
    // false.
    RegistryLock(const std::string& path, bool exclusive, mode_t mode = kPrivateFile)
        : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode))
    {
        if (fd_.get() >= 0) {
            while (::flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
        }
    }
    bool Locked() const { return fd_.get() >= 0; }

private:
    FileDescriptor fd_;
};

// A missing file is not an error: exists becomes false and the call succeeds. Any other open or
// read failure returns false.
bool ReadWhole(const std::string& path, std::string& text, bool& exists)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        exists = false;
        return errno == ENOENT;
    }
    exists = true;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// The text goes to path + ".new", is flushed with fsync and then renamed over path, so a reader
// opens either the old file or the new one whole. Every failure removes the temporary file.
// Writers hold the exclusive lock, so they never share ".new" at the same time.
bool WriteWhole(const std::string& path, const std::string& text, mode_t mode)
{
    const std::string temporary = path + ".new";
    {
        FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
        if (fd.get() < 0)
            return false;
        ::fchmod(fd.get(), mode);  // whatever the umask took away
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t wrote = ::write(fd.get(), text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            // A write that makes no progress counts as a failure, so this loop cannot spin
            // forever.
            if (wrote <= 0) {
                ::unlink(temporary.c_str());
                return false;
            }
            done += static_cast<std::size_t>(wrote);
        }
        if (::fsync(fd.get()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Escapes backslash, quote, CR and LF, so the text stays on one line and ends at the first
// unescaped quote. For example, a"b becomes "a\"b". Unquote reverses exactly these four escapes.
std::string Quote(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        switch (c) {
        case '\\': quoted += "\\\\"; break;
        case '"': quoted += "\\\""; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        default: quoted += c;
        }
    }
    return quoted + "\"";
}

// Reads a quoted text at `pos`, moving past it.
std::optional<std::string> Unquote(std::string_view line, std::size_t& pos)
{
    if (pos >= line.size() || line[pos] != '"')
        return std::nullopt;
    std::string text;
    for (++pos; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (c == '"') {
            ++pos;
            return text;
        }
        if (c == '\\') {
            if (++pos >= line.size())
                return std::nullopt;
            switch (line[pos]) {
            case '\\': text += '\\'; break;
            case '"': text += '"'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            // Any other escape is rejected, because Quote never writes one.
            default: return std::nullopt;
            }
        } else {
            text += c;
        }
    }
    // The line ended before a closing quote.
    return std::nullopt;
}

} // namespace

// Adds every ancestor as well. For "HKEY_CLASSES_ROOT\CLSID\X" it inserts "hkey_classes_root",
// then "hkey_classes_root\clsid", then the whole path; after the last find gives npos, substr
// takes the whole string. An existing key keeps its first spelling. Callers pass paths that
// IsKeyPath has accepted.
RegistryKey& AddKey(RegistryTree& tree, const std::string& path)
{
    std::size_t end = 0;
    do {
        end = path.find('\\', end + 1);
        const std::string part = path.substr(0, end);
        auto& key = tree[LowerCase(part)];
        if (key.path.empty())
            key.path = part;
    } while (end != std::string::npos);
    return tree[LowerCase(path)];
}

// Folds ASCII letters only; bytes of non-ASCII UTF-8 letters stay as they are, so those letters
// keep their case in the lookup.
std::string LowerCase(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return lower;
}

std::string RegistryPath()
{
    if (const char* path = std::getenv("VISTAFOLD_REGISTRY"); path && *path)
        return path;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/vistafold/registry";
    const char* home = std::getenv("HOME");
    // With HOME unset, this yields "/.config/vistafold/registry".
    return std::string(home ? home : "") + "/.config/vistafold/registry";
}

std::string SystemRegistryPath()
{
    if (const char* path = std::getenv("VISTAFOLD_SYSTEM_REGISTRY"); path && *path)
        return path;
    return VISTAFOLD_SYSTEM_REGISTRY;  // set by the build
}

// Brackets are refused because key lines are bracketed, and CR or LF because a key line must stay
// one line. A leading, trailing or doubled backslash would make an empty part.
bool IsKeyPath(std::string_view path)
{
    if (path.empty() || path.find_first_of("\r\n[]") != std::string_view::npos)
        return false;
    return !path.starts_with('\\') && !path.ends_with('\\') && path.find("\\\\") == std::string_view::npos;
}

namespace {

// The path of a key line, "[HKEY_CLASSES_ROOT\CLSID]"; nullopt for any other line.
std::optional<std::string> KeyLine(std::string_view line)
{
    // The size test rejects "[]".
    if (!line.starts_with('[') || !line.ends_with(']') || line.size() < 3)
        return std::nullopt;
    const std::string_view path = line.substr(1, line.size() - 2);
    if (!IsKeyPath(path))
        return std::nullopt;
    return std::string(path);
}

// A value line: "name"= or @= (the default value), then a quoted text or dword:8 hex digits.
std::optional<RegistryValue> ValueLine(std::string_view line)
{
    RegistryValue value;
    std::size_t pos = 0;
    if (line.starts_with('@')) {
        pos = 1;
    } else {
        const auto name = Unquote(line, pos);
        // An empty quoted name is refused because the default value is always written as @, and ""
        // would be a second spelling of it.
        if (!name || name->empty())
            return std::nullopt;
        value.name = *name;
    }
    if (pos >= line.size() || line[pos] != '=')
        return std::nullopt;
    ++pos;
    const std::string_view rest = line.substr(pos);
    if (rest.starts_with("dword:")) {
        // Exactly eight hex digits with nothing after them, so the number fits 32 bits;
        // dword:0000002a gives 42.
        const std::string digits(rest.substr(6));
        if (digits.size() != 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return std::nullopt;
        value.type = REG_DWORD;
        value.number = static_cast<DWORD>(std::strtoul(digits.c_str(), nullptr, 16));
        return value;
    }
    const auto data = Unquote(line, pos);
    // Nothing may follow the closing quote.
    if (!data || pos != line.size())
        return std::nullopt;
    value.type = REG_SZ;
    value.text = *data;
    return value;
}

} // namespace

std::optional<RegistryTree> ParseRegistry(const std::string& text)
{
    RegistryTree tree;
    RegistryKey* key = nullptr;  // the key the value lines belong to
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Accepts files with CRLF line ends.
        if (line.ends_with('\r'))
            line.pop_back();
        if (line.empty() || line.starts_with(';'))
            continue;  // blank, or a comment such as the header
        if (line.starts_with('[')) {
            const auto path = KeyLine(line);
            if (!path)
                return std::nullopt;
            // Repeated key lines reach the same key, so their values merge.
            key = &AddKey(tree, *path);
            continue;
        }
        const auto value = ValueLine(line);
        if (!key || !value)
            return std::nullopt;  // a value before any key, or a line of neither kind
        // When two names differ only in case, the later line replaces the earlier one.
        key->values[LowerCase(value->name)] = *value;
    }
    return tree;
}

std::string FormatRegistry(const RegistryTree& tree)
{
    std::string text(kHeader);
    text += "\n";
    // The map is ordered by lower-case path, so each parent is written before its children and the
    // same tree always gives the same text, which ChangeRegistryFile compares.
    for (const auto& [lower, key] : tree) {
        text += "\n[" + key.path + "]\n";
        for (const auto& [lower_name, value] : key.values) {
            text += value.name.empty() ? std::string("@") : Quote(value.name);
            if (value.type == REG_DWORD) {
                char digits[16];
                // Eight lower-case digits, the form ValueLine reads back.
                std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value.number));
                text += std::string("=dword:") + digits + "\n";
            } else {
                text += "=" + Quote(value.text) + "\n";
            }
        }
    }
    return text;
}

namespace {

// Reads one file of the registry into `tree`, its keys and values over those there.
LONG ReadRegistryFile(const std::string& path, RegistryTree& tree)
{
    struct stat info{};
    // Only a missing folder counts as an empty registry; a missing file inside an existing folder
    // is handled after the read.
    if (::stat(DirectoryOf(path).c_str(), &info) != 0)
        return ERROR_SUCCESS;  // no registry yet
    // A user who may not create the machine's lock file reads without it: files are
    // replaced whole, so a reader sees one before or after a change all the same.
    const RegistryLock lock(path, false);
    std::string text;
    bool exists = false;
    if (!ReadWhole(path, text, exists))
        return ERROR_BADDB;
    if (!exists)
        return ERROR_SUCCESS;
    auto parsed = ParseRegistry(text);
    if (!parsed)
        return ERROR_BADDB;
    // A value here replaces one from an earlier file with the same lower-case name, and a key
    // keeps the spelling of the file that named it first.
    for (auto& [lower, key] : *parsed) {
        auto& values = AddKey(tree, key.path).values;
        for (auto& [lower_name, value] : key.values)
            values[lower_name] = std::move(value);
    }
    return ERROR_SUCCESS;
}

} // namespace

LONG ReadRegistry(RegistryTree& tree)
{
    // Cleared first, so the result holds only what the files say.
    tree.clear();
    const std::string path = RegistryPath();
    const std::string machine = SystemRegistryPath();
    // When both paths name one file, it is read once.
    if (machine != path) {
        if (const LONG status = ReadRegistryFile(machine, tree); status != ERROR_SUCCESS)
            return status;
    }
    return ReadRegistryFile(path, tree);
}

LONG ChangeRegistryFile(LONG (*change)(RegistryTree&, void*), void* context)
{
    const std::string path = RegistryPath();
    // When the user's file is the machine's file, it and its folders get the modes that every user
    // can read.
    const bool shared = path == SystemRegistryPath();
    if (!MakeDirectories(DirectoryOf(path), shared ? kSharedFolder : kPrivateFolder))
        return ERROR_CANTWRITE;
    const RegistryLock lock(path, true, shared ? kSharedFile : kPrivateFile);
    if (!lock.Locked())
        return ERROR_CANTWRITE;
    std::string text;
    bool exists = false;
    if (!ReadWhole(path, text, exists))
        return ERROR_BADDB;
    RegistryTree tree;
    if (exists) {
        auto parsed = ParseRegistry(text);
        if (!parsed)
            return ERROR_BADDB;  // never overwrite what we cannot read
        tree = std::move(*parsed);
    }
    // Compared as formatted trees, not raw text, so a change that does nothing leaves a file with
    // other comments or CRLF line ends untouched.
    const std::string before = FormatRegistry(tree);
    const LONG status = change(tree, context);
    // A failing change returns its status and leaves the file untouched.
    if (status != ERROR_SUCCESS)
        return status;
    const std::string after = FormatRegistry(tree);
    // A file that did not exist is always written, even when nothing changed, so the first change
    // creates it with its header.
    if (after == before && exists)
        return ERROR_SUCCESS;
    return WriteWhole(path, after, shared ? kSharedFile : kPrivateFile) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

} // namespace vistafold::com
