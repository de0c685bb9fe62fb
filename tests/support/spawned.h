// A program run in the background by a test: where its standard streams go,
// a signal sent to it, and the exit status it ends with.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace pelcor_test {

// Where a spawned program's standard streams go: each a file's path (an
// output file is made or emptied), or "" for the test's own stream.
struct spawn_streams {
  std::string in = "/dev/null";
  std::string out = "/dev/null";
  std::string err = "/dev/null";
  bool err_to_out = false;  // standard error into standard output's file
};

class spawned {
 public:
  // `program` is a path, or a name looked up on PATH; it is argv[0] too.
  spawned(const std::string& program, const std::vector<std::string>& args, const spawn_streams& streams = {}) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!streams.in.empty()) posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
    const int written = O_WRONLY | O_CREAT | O_TRUNC;
    if (!streams.out.empty()) posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), written, 0644);
    if (streams.err_to_out)
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (!streams.err.empty())
      posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), written, 0644);
    started_ = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started_) pid_ = -1;
  }

  bool started() const { return started_; }
  pid_t pid() const { return pid_; }
  void signal(int number) const {
    if (started_) ::kill(pid_, number);
  }

  // The exit status, or -1 when a signal ended the program (or it never ran).
  int wait() {
    if (started_ && !ended_) {
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) keep(status);
      ended_ = true;
    }
    return status_;
  }
  // True once the program has ended; never waits.
  bool ended() {
    if (started_ && !ended_) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == 0) return false;
      if (got == pid_) keep(status);
      ended_ = true;
    }
    return true;
  }

 private:
  void keep(int status) { status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

  pid_t pid_ = -1;
  bool started_ = false;
  bool ended_ = false;
  int status_ = -1;
};

}  // namespace pelcor_test
