/*
 * Drives programs from outside, as a user would. A terminal session is a private tmux server
 * reached through one shell command per call: keys go in with send-keys, the screen comes back
 * with capture-pane. The simulator is a plain child process whose link and trace file are its only
 * channels to the test. Nothing here is notified of a change, so the waits poll, for the screen,
 * the status file or the link.
 */
#include "support/tmux_session.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/shell_command.h"

namespace mbus::testing {

namespace {
// Uses lstat, so a symbolic link counts by itself, whether or not its target can be reached.
bool exists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}
} // namespace

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TmuxSession::TmuxSession(const std::string &command, const std::string &cwd, int width,
                         int height) {
  static int serial = 0;
  // Process id and counter keep sessions apart, both within one test program and between programs
  // running side by side.
  socket_ = "mbus-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  statusFile_ = cwd + "/.exit-status-" + socket_;
  // The status file is written only once the command has ended. The sleep then keeps the pane
  // alive for 30 seconds, so that the last screen can still be captured.
  std::string wrapped = command + "; echo $? > " + shellQuote(statusFile_) + "; sleep 30";
  // Quoted once per shell: the sh of runShell strips the outer quotes, the shell tmux starts
  // strips the inner ones, and the last sh gets wrapped as one argument.
  tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " -c " +
       shellQuote(cwd) + " " + shellQuote("TERM=xterm-256color exec sh -c " + shellQuote(wrapped)));
}

TmuxSession::~TmuxSession() {
  tmux("kill-server");
  std::remove(statusFile_.c_str());
}

std::string TmuxSession::tmux(const std::string &args) const {
  return runShell("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null").out;
}

std::string TmuxSession::paneFormat(const std::string &format) const {
  std::string out = tmux("display-message -p -t 0 " + shellQuote(format));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

void TmuxSession::sendKeys(const std::vector<std::string> &keys) {
  std::string args;
  for (const auto &k : keys)
    args += " " + shellQuote(k);
  tmux("send-keys -t 0" + args);
}

void TmuxSession::sendText(const std::string &literal) {
  tmux("send-keys -t 0 -l " + shellQuote(literal));
}

std::vector<std::string> TmuxSession::capture() const {
  std::vector<std::string> rows;
  std::istringstream in(tmux("capture-pane -p -t 0"));
  std::string line;
  while (std::getline(in, line))
    rows.push_back(line);
  return rows;
}

std::string TmuxSession::captureText() const { return tmux("capture-pane -p -t 0"); }

std::string TmuxSession::windowText(int column) const {
  std::string text;
  for (const auto &row : capture()) {
    // Skip column - 1 cells of UTF-8.
    size_t at = 0;
    // Each step passes one lead byte and its continuation bytes (10xxxxxx), so a character counts
    // as one cell: for column 22, 21 characters are skipped. A shorter row adds nothing.
    for (int cells = 1; cells < column && at < row.size(); ++cells)
      for (++at; at < row.size() && (static_cast<unsigned char>(row[at]) & 0xC0) == 0x80;)
        ++at;
    text += row.substr(at);
  }
  return text;
}

bool TmuxSession::waitFor(const std::string &text, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  // The check comes before the clock, so even a zero timeout looks once.
  do {
    if (captureText().find(text) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

int TmuxSession::exitStatus(std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  do {
    std::ifstream in(statusFile_);
    int status;
    // Reading fails while the file is missing or still empty, and the poll goes on.
    if (in >> status)
      return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

SimProcess::SimProcess(const std::string &busFile, const std::string &dir,
                       const std::vector<std::string> &options) {
  link_ = dir + "/ttyMBUS";
  trace_ = dir + "/sim.trace";
  std::string program = std::string(MBUS_PROGRAM_DIR) + "/mbus-sim";
  pid_ = ::fork();
  if (pid_ == 0) {
    std::freopen((dir + "/sim.out").c_str(), "w", stdout);
    std::freopen((dir + "/sim.out").c_str(), "a", stderr);
    std::vector<std::string> args = {"mbus-sim", "--link", link_, "--trace", trace_};
    args.insert(args.end(), options.begin(), options.end());
    if (!busFile.empty())
      args.push_back(busFile);
    // The pointers lead into the strings of args, which must not change from here to execv.
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // Up to 200 looks 25 ms apart, about 5 seconds; after a failed fork none, and started_ stays
  // false.
  for (int i = 0; i < 200 && pid_ > 0; ++i) {
    if (exists(link_)) {
      started_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

SimProcess::~SimProcess() {
  // The guard matters: after a failed fork pid_ is -1, and kill(-1) would signal every process the
  // user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

std::string SimProcess::trace() const {
  std::ifstream in(trace_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

} // namespace mbus::testing
