// Child processes on Linux: always an argument vector handed to execvp, never a shell line.
#include "platform/platform.hpp"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;


namespace {

std::vector<char*> to_argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

} // namespace

std::expected<void, std::string> start_detached(const std::vector<std::string>& args) {
    if (args.empty()) return std::unexpected(std::string("пустая команда"));
    auto argv = to_argv(args);
    // Double fork so the child is reaped by init and never becomes our zombie.
    pid_t middle = ::fork();
    if (middle < 0) return std::unexpected(os_error_text(errno));
    if (middle == 0) {
        ::setsid();
        pid_t child = ::fork();
        if (child == 0) {
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::_exit(child < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("fork failed"));
    return {};
}

std::expected<ProcessResult, std::string> run_and_capture(const std::vector<std::string>& args) {
    if (args.empty()) return std::unexpected(std::string("пустая команда"));
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    auto argv = to_argv(args);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return std::unexpected(os_error_text(rc));
    }
    ProcessResult result;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}


std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_process() {
    // Libraries that convert names (libarchive's ZIP entry names) need a UTF-8 character type.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
    // A peer that drops a TLS connection must give a write error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

void clean_up_process() {}
