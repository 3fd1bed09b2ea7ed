#pragma once
// The emulated phone as a separate process (the program vistafold-emulator beside this
// build's tools), so that the processor time a benchmark measures is the computer side's
// alone.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vistafold::bench {

inline double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs the emulator with `options` until destroyed.
class EmulatorProcess {
public:
    explicit EmulatorProcess(const std::vector<std::string>& options)
    {
        const std::filesystem::path program =
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../tools/emulator/vistafold-emulator";
        std::vector<std::string> words = {program.string()};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The first line says where the phone can be reached.
        output_ = ::fdopen(out[0], "r");
        char line[512];
        if (pid_ > 0 && output_ != nullptr && std::fgets(line, sizeof line, output_) != nullptr) {
            first_line_ = line;
            first_line_.erase(first_line_.find_last_not_of("\r\n") + 1);
        }
    }
    ~EmulatorProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ != nullptr)
            std::fclose(output_);
    }
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // Empty when the emulator did not start.
    const std::string& FirstLine() const { return first_line_; }

private:
    pid_t pid_ = -1;
    std::FILE* output_ = nullptr;
    std::string first_line_;
};

} // namespace vistafold::bench
