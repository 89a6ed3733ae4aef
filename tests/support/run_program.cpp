#include "support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/machine_settings.h"

namespace {

std::vector<std::string> clean_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (is_machine_setting(entry) || entry.rfind("TERM=", 0) == 0 ||
        entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        entry.rfind("SDL_", 0) == 0 || entry.rfind("TMUX", 0) == 0 ||
        entry.rfind("COLORTERM=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  // A case may name its own TERM; a name set twice would leave each reader to pick either.
  if (extra.count("TERM") == 0) env.push_back("TERM=xterm-256color");
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// The modes of `after` that differ from `before`, by name.
std::string changed_modes(const termios& before, const termios& after) {
  std::string changed;
  const auto differs = [&](bool different, const std::string& name) {
    if (!different) return;
    if (!changed.empty()) changed += ", ";
    changed += name;
  };
  differs(before.c_iflag != after.c_iflag, "c_iflag");
  differs(before.c_oflag != after.c_oflag, "c_oflag");
  differs(before.c_cflag != after.c_cflag, "c_cflag");
  differs(before.c_lflag != after.c_lflag, "c_lflag");
  constexpr std::array<std::pair<int, const char*>, 7> characters{{{VMIN, "VMIN"},
                                                                   {VTIME, "VTIME"},
                                                                   {VINTR, "VINTR"},
                                                                   {VQUIT, "VQUIT"},
                                                                   {VERASE, "VERASE"},
                                                                   {VEOF, "VEOF"},
                                                                   {VSUSP, "VSUSP"}}};
  for (const auto& [index, name] : characters) {
    differs(before.c_cc[index] != after.c_cc[index], std::string("c_cc[") + name + "]");
  }
  differs(cfgetospeed(&before) != cfgetospeed(&after), "speed");
  return changed;
}

}  // namespace

std::string lorimex_binary() {
  return LORIMEX_BINARY;
}

ProgramRun run_program(const ProgramOptions& options) {
  std::vector<std::string> argv_storage{options.program.empty() ? lorimex_binary()
                                                                : options.program};
  argv_storage.insert(argv_storage.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = clean_environment(options.environment);
  std::vector<char*> envp;
  envp.reserve(env_storage.size() + 1);
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Pipes for the three streams, or one terminal for all of them.
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int terminal = -1;
  std::string terminal_name;
  // The test's own hold on the terminal, with watch_terminal_modes.
  int held_terminal = -1;
  termios modes_before{};
  if (options.terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
      throw std::runtime_error("cannot make a terminal");
    }
    terminal_name = ptsname(terminal);
    struct winsize size = {};
    size.ws_col = 80;
    size.ws_row = 24;
    ioctl(terminal, TIOCSWINSZ, &size);
    if (options.watch_terminal_modes) {
      held_terminal = open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (held_terminal < 0 || tcgetattr(held_terminal, &modes_before) != 0) {
        throw std::runtime_error("cannot hold the terminal");
      }
    }
  } else if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (options.terminal) {
      setsid();
      const int slave = open(terminal_name.c_str(), O_RDWR);
      if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(124);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(slave, fd);
      if (slave > STDERR_FILENO) close(slave);
    } else {
      dup2(in_pipe[0], STDIN_FILENO);
      dup2(out_pipe[1], STDOUT_FILENO);
      dup2(err_pipe[1], STDERR_FILENO);
      for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
        close(fd);
      }
    }
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
      _exit(126);
    }
    if (options.unprivileged && geteuid() == 0) {
      constexpr uid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(125);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  signal(SIGPIPE, SIG_IGN);
  int in_fd = terminal;
  int out_fd = terminal;
  int err_fd = -1;
  if (!options.terminal) {
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    in_fd = in_pipe[1];
    out_fd = out_pipe[0];
    err_fd = err_pipe[0];
  }
  fcntl(in_fd, F_SETFL, O_NONBLOCK);

  ProgramRun run;
  // What is written now: `input`, then after the hold `late_input`.
  std::string pending = options.input;
  std::size_t written = 0;
  bool late_sent = options.hold_input.count() == 0;
  auto late_at = std::chrono::steady_clock::time_point::max();
  // The input ends: on a pipe it is closed, on the terminal it stays, as a keyboard does.
  const auto end_input = [&] {
    if (!options.terminal && in_fd >= 0) close(in_fd);
    in_fd = -1;
  };
  const auto written_all = [&] {
    if (!late_sent && late_at == std::chrono::steady_clock::time_point::max()) {
      late_at = std::chrono::steady_clock::now() + options.hold_input;
    } else if (late_sent) {
      end_input();
    }
  };
  if (pending.empty()) written_all();
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int open_outputs = options.terminal ? 1 : 2;
  // While the test holds the terminal, its output never ends: the program's end is watched for,
  // and what it wrote is read to the last byte after it.
  bool reaped = false;
  int wait_status = 0;
  while (open_outputs > 0) {
    if (held_terminal >= 0 && !reaped && waitpid(child, &wait_status, WNOHANG) == child) {
      reaped = true;
      for (char buffer[65536];;) {
        pollfd left_over{out_fd, POLLIN, 0};
        if (poll(&left_over, 1, 0) <= 0) break;
        const ssize_t got = read(out_fd, buffer, sizeof buffer);
        if (got <= 0) break;
        run.out.append(buffer, static_cast<std::size_t>(got));
      }
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!late_sent && now >= late_at) {
      late_sent = true;
      pending = options.late_input;
      written = 0;
      if (pending.empty()) end_input();
    }
    const auto until = !late_sent && late_at < deadline ? late_at : deadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (left.count() <= 0 && until != deadline) continue;
    if (left.count() <= 0) {
      run.timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    const bool writing = in_fd >= 0 && written < pending.size();
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {writing ? in_fd : -1, POLLOUT, 0}};
    const int wait_ms = held_terminal >= 0 ? std::min<int>(static_cast<int>(left.count()), 20)
                                           : static_cast<int>(left.count());
    const int n = poll(fds, 3, wait_ms);
    if (n < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(got));
      } else {
        // The end of a pipe, or of the terminal once every process that had it is gone (EIO).
        if (!options.terminal) close(fds[i].fd);
        (i == 0 ? out_fd : err_fd) = -1;
        --open_outputs;
      }
    }
    if (writing && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = write(in_fd, pending.data() + written, pending.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0) {
        end_input();
      } else if (written == pending.size()) {
        written_all();
      }
    }
  }
  run.ended_before_late_input = !run.timed_out && !late_sent;
  // Read while the terminal is whole: closing its other end below hangs it up.
  if (held_terminal >= 0) {
    termios modes_after{};
    run.terminal_modes_changed = tcgetattr(held_terminal, &modes_after) == 0
                                     ? changed_modes(modes_before, modes_after)
                                     : "the terminal's modes cannot be read";
    close(held_terminal);
  }
  if (!options.terminal) {
    for (int fd : {in_fd, out_fd, err_fd}) {
      if (fd >= 0) close(fd);
    }
  }
  if (terminal >= 0) close(terminal);
  if (!reaped) waitpid(child, &wait_status, 0);

  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  return run;
}
