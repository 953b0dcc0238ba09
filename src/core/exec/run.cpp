#include "core/exec/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/exec/recording_runner.hpp"
#include "core/fs/unique_fd.hpp"

extern char** environ;

namespace tamrel::exec {

namespace {

using Clock = std::chrono::steady_clock;
using fs::UniqueFd;

// How long output is still read after the child has ended (see run()).
constexpr auto pipeLinger = std::chrono::milliseconds(2000);
// Without a pidfd the end of the child is noticed by looking this often.
constexpr auto exitPollInterval = std::chrono::milliseconds(20);
constexpr size_t chunkSize = 65536;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return failf("create pipe: {}", std::strerror(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Spawn attributes and file actions, released on every way out.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// While the runner writes to a child's standard input, a child that stopped reading must not
// end the agent by SIGPIPE: the calling thread blocks the signal for the run and swallows one
// that the run raised.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
    }
    ~SigpipeGuard() {
        if (sigismember(&old_, SIGPIPE) == 1) return;
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            timespec zero{};
            sigtimedwait(&pipeSet_, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t pipeSet_;
    sigset_t old_;
};

// A program the agent has just written (a downloaded tool, a new agent binary) can be "text file
// busy" for a moment: a child another thread spawns at the same time holds a copy of the writer's
// descriptor until its own exec closes it. The copy goes within milliseconds, so the spawn is
// tried again a few times before the error stands.
int spawnRetryingBusy(pid_t& pid, const std::string& program, SpawnSetup& setup, char** args,
                      char** env) {
    constexpr int attempts = 8;
    int rc = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, args, env);
        if (rc != ETXTBSY) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(5 << attempt));
    }
    return rc;
}

// Wakes the runner's poll when the caller asks it to stop.
struct WakeWriter {
    int fd;
    void operator()() const noexcept {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
};

}  // namespace

namespace detail {

class Child {
  public:
    Child(const RunOptions& options, pid_t pid) : options_(options), pid_(pid) {
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        pidfd_.reset(fd);
    }

    // A child left behind by an exception is killed and reaped rather than left running.
    ~Child() {
        if (reaped_) return;
        ::killpg(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void attach(UniqueFd in, UniqueFd out, UniqueFd err) {
        in_ = std::move(in);
        out_ = std::move(out);
        err_ = std::move(err);
        for (const UniqueFd* fd : {&in_, &out_, &err_}) {
            if (*fd) setNonBlocking(fd->get());
        }
        if (in_ && options_.input && options_.input->empty()) in_.reset();
        if (options_.stop.stop_possible()) {
            wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            stopCallback_.emplace(options_.stop, WakeWriter{wake_.get()});
        }
    }

    pid_t pid() const { return pid_; }

    RunResult wait() {
        for (;;) {
            auto now = Clock::now();
            step(now);
            if (exited_ && stage_ != Stage::term && ((!out_ && !err_) || now >= lingerEnd_)) break;
            pollOnce(now);
        }
        reap();
        return std::move(result_);
    }

  private:
    enum class Stage { running, term, killed };

    void step(Clock::time_point now) {
        if (!exited_ && hasExited()) {
            exited_ = true;
            lingerEnd_ = now + pipeLinger;
            in_.reset();
        }
        if (stage_ == Stage::term && (exited_ || now >= killAt_)) {
            ::killpg(pid_, SIGKILL);
            stage_ = Stage::killed;
        }
        if (exited_ || stage_ != Stage::running) return;
        if (options_.deadline && now >= *options_.deadline) {
            result_.timedOut = true;
            beginKill(now, SIGTERM);
        } else if (options_.stop.stop_requested() || sinkStopped_) {
            result_.cancelled = true;
            beginKill(now, options_.stopSignal);
        }
    }

    // The child stays a zombie until reap(), so its process group id cannot be reused while the
    // group may still be signalled.
    bool hasExited() {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }

    void beginKill(Clock::time_point now, int firstSignal) {
        if (options_.killGrace.count() <= 0) {
            ::killpg(pid_, SIGKILL);
            stage_ = Stage::killed;
            return;
        }
        ::killpg(pid_, firstSignal);
        stage_ = Stage::term;
        killAt_ = now + options_.killGrace;
    }

    int pollTimeout(Clock::time_point now) const {
        std::optional<Clock::time_point> until;
        auto earliest = [&](Clock::time_point t) { until = until ? std::min(*until, t) : t; };
        if (!exited_ && stage_ == Stage::running && options_.deadline) earliest(*options_.deadline);
        if (stage_ == Stage::term) earliest(killAt_);
        if (exited_) earliest(lingerEnd_);
        if (!exited_ && !pidfd_) earliest(now + exitPollInterval);
        if (!until) return -1;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
        return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, 60000));
    }

    void pollOnce(Clock::time_point now) {
        pollfd fds[5];
        nfds_t n = 0;
        auto add = [&](const UniqueFd& fd, short events) {
            if (fd) fds[n++] = pollfd{fd.get(), events, 0};
        };
        add(out_, POLLIN);
        add(err_, POLLIN);
        add(in_, POLLOUT);
        if (!exited_) add(pidfd_, POLLIN);
        if (!exited_ && stage_ == Stage::running) add(wake_, POLLIN);
        if (::poll(fds, n, pollTimeout(now)) <= 0) return;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            int fd = fds[i].fd;
            if (out_ && fd == out_.get() && options_.outputSink) {
                pass(out_);
            } else if (out_ && fd == out_.get()) {
                drain(out_, result_.out, result_.outTruncated);
            } else if (err_ && fd == err_.get()) {
                drain(err_, result_.err, result_.errTruncated);
            } else if (in_ && fd == in_.get()) {
                feed();
            }
        }
    }

    // Reads one chunk the child wrote and hands it to `take`; closes the pipe at end of output
    // or on a read error.
    template <class Take>
    void readChunk(UniqueFd& fd, Take take) {
        char buf[chunkSize];
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) fd.reset();
            return;
        }
        if (n == 0) {
            fd.reset();
            return;
        }
        take(std::string_view(buf, static_cast<size_t>(n)));
    }

    void drain(UniqueFd& fd, std::string& into, bool& truncated) {
        readChunk(fd, [&](std::string_view chunk) {
            size_t room = options_.captureLimit - std::min(options_.captureLimit, into.size());
            size_t keep = std::min(room, chunk.size());
            into.append(chunk.substr(0, keep));
            if (keep < chunk.size()) truncated = true;
        });
    }

    // Hands what the child wrote to the output sink; once the sink refuses, the rest is dropped
    // while the child is being stopped.
    void pass(UniqueFd& fd) {
        readChunk(fd, [&](std::string_view chunk) {
            if (!sinkStopped_ && !options_.outputSink(chunk)) sinkStopped_ = true;
        });
    }

    void feed() {
        if (options_.inputSource) return feedFromSource();
        const std::string& input = *options_.input;
        size_t len = std::min(chunkSize, input.size() - inputOffset_);
        ssize_t n = ::write(in_.get(), input.data() + inputOffset_, len);
        if (n < 0) {
            // EPIPE: the child closed its input; what it did not read is its own business.
            if (errno != EAGAIN && errno != EINTR) in_.reset();
            return;
        }
        inputOffset_ += static_cast<size_t>(n);
        if (inputOffset_ == input.size()) in_.reset();
    }

    void feedFromSource() {
        if (piece_.empty()) {
            auto next = options_.inputSource();
            if (!next) {
                result_.inputError = next.error();
                in_.reset();
                return;
            }
            if (next->empty()) {
                in_.reset();
                return;
            }
            piece_ = *next;
        }
        ssize_t n = ::write(in_.get(), piece_.data(), piece_.size());
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) in_.reset();
            return;
        }
        piece_.remove_prefix(static_cast<size_t>(n));
    }

    void reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        if (WIFEXITED(status)) {
            result_.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result_.signal = WTERMSIG(status);
        }
    }

    const RunOptions& options_;
    pid_t pid_;
    bool reaped_ = false;
    bool exited_ = false;
    Stage stage_ = Stage::running;
    Clock::time_point killAt_;
    Clock::time_point lingerEnd_;
    UniqueFd pidfd_, wake_, in_, out_, err_;
    size_t inputOffset_ = 0;
    std::string_view piece_;  // what the input source gave and the child has not taken yet
    bool sinkStopped_ = false;
    std::optional<std::stop_callback<WakeWriter>> stopCallback_;
    RunResult result_;
};

}  // namespace detail

namespace {

// The child's standard descriptors and the pipe ends the parent keeps.
struct Wiring {
    UniqueFd in, out, err;
};

Result<Wiring> wire(const RunOptions& options, posix_spawn_file_actions_t& actions,
                    std::vector<UniqueFd>& childEnds) {
    Wiring parentEnds;
    if (options.input || options.inputSource) {
        auto p = makePipe();
        if (!p) return std::unexpected(p.error());
        posix_spawn_file_actions_adddup2(&actions, p->read.get(), STDIN_FILENO);
        childEnds.push_back(std::move(p->read));
        parentEnds.in = std::move(p->write);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    bool wantOut = options.capture == Capture::separate || options.capture == Capture::combined;
    bool wantErr = options.capture == Capture::separate || options.capture == Capture::stderrOnly;
    if (wantOut) {
        auto p = makePipe();
        if (!p) return std::unexpected(p.error());
        posix_spawn_file_actions_adddup2(&actions, p->write.get(), STDOUT_FILENO);
        if (options.capture == Capture::combined) {
            posix_spawn_file_actions_adddup2(&actions, p->write.get(), STDERR_FILENO);
        }
        childEnds.push_back(std::move(p->write));
        parentEnds.out = std::move(p->read);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (wantErr) {
        auto p = makePipe();
        if (!p) return std::unexpected(p.error());
        posix_spawn_file_actions_adddup2(&actions, p->write.get(), STDERR_FILENO);
        childEnds.push_back(std::move(p->write));
        parentEnds.err = std::move(p->read);
    } else if (options.capture == Capture::none) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    return parentEnds;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

// The file the program name stands for: a name with a "/" as it is, else the first executable
// regular file of that name in a directory of the agent's PATH. Directories that cannot be
// searched are passed over rather than reported.
Result<std::string> lookPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* env = std::getenv("PATH");
    std::string_view path =
        env != nullptr ? env : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    for (size_t start = 0; start <= path.size();) {
        size_t colon = std::min(path.find(':', start), path.size());
        std::string_view dir = path.substr(start, colon - start);
        std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, program);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = colon + 1;
    }
    return std::unexpected(
        Error(fmt::format("start \"{}\": executable file not found in PATH", program),
              ErrorCode::notFound));
}

Error RunResult::failure() const {
    if (timedOut) return Error("timed out", ErrorCode::timeout);
    if (cancelled) return Error("cancelled", ErrorCode::cancelled);
    if (signal != 0) {
        const char* description = ::sigdescr_np(signal);
        std::string name = description != nullptr ? description : fmt::format("{}", signal);
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        return Error(fmt::format("signal: {}", name), ErrorCode::commandFailed);
    }
    return Error(fmt::format("exit status {}", exitCode), ErrorCode::commandFailed);
}

Process::Process(std::unique_ptr<detail::Child> child, std::optional<RunResult> recorded)
    : child_(std::move(child)), recorded_(std::move(recorded)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

pid_t Process::pid() const {
    return child_ ? child_->pid() : -1;
}

RunResult Process::wait() {
    if (!child_) return std::move(recorded_).value_or(RunResult{});
    SigpipeGuard sigpipe;
    return child_->wait();
}

Result<Process> start(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty() || argv[0].empty())
        return fail("run: no program given", ErrorCode::invalidInput);
    if (RecordingRunner* recorder = activeRecordingRunner()) {
        auto recorded = recorder->record(argv, options.input.value_or(std::string()));
        if (!recorded) return std::unexpected(recorded.error());
        return Process(nullptr, std::move(*recorded));
    }
    auto program = lookPath(argv[0]);
    if (!program) return std::unexpected(program.error());
    SpawnSetup setup;
    std::vector<UniqueFd> childEnds;
    auto parentEnds = wire(options, setup.actions, childEnds);
    if (!parentEnds) return std::unexpected(parentEnds.error());
    if (!options.workDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workDir.c_str());
    }
    // Descriptors another thread opened without O_CLOEXEC must not reach the child either.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    // The child starts with default signal handling and nothing blocked, whatever the agent's
    // threads ignore or block, so the kill sequence reaches it and its own children.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args = pointers(argv);
    std::vector<char*> env;
    if (options.env) env = pointers(*options.env);
    pid_t pid = 0;
    int rc =
        spawnRetryingBusy(pid, *program, setup, args.data(), options.env ? env.data() : environ);
    childEnds.clear();
    if (rc != 0) {
        return std::unexpected(Error(fmt::format("start \"{}\": {}", argv[0], std::strerror(rc)),
                                     rc == ENOENT ? ErrorCode::notFound : ErrorCode::none));
    }
    auto child = std::make_unique<detail::Child>(options, pid);
    child->attach(std::move(parentEnds->in), std::move(parentEnds->out),
                  std::move(parentEnds->err));
    return Process(std::move(child), std::nullopt);
}

Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& options) {
    auto process = start(argv, options);
    if (!process) return std::unexpected(process.error());
    return process->wait();
}

}  // namespace tamrel::exec
