// End-to-end helpers: a program in a real terminal (a detached tmux session
// on a socket of its own), and mbus-sim serving a bus on a pseudo-terminal.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mbus::testing {

bool haveTmux();

class TmuxSession {
public:
  // Runs command (through sh) in directory cwd in a width x height terminal.
  // Its exit status is kept in a file, read by exitStatus().
  TmuxSession(const std::string &command, const std::string &cwd, int width = 80, int height = 25);
  ~TmuxSession();
  TmuxSession(const TmuxSession &) = delete;
  TmuxSession &operator=(const TmuxSession &) = delete;

  // tmux key names or literal text ("Escape", "Enter", "Down", "y").
  void sendKeys(const std::vector<std::string> &keys);
  void sendText(const std::string &literal);
  // The visible pane, one string per row (UTF-8).
  std::vector<std::string> capture() const;
  std::string captureText() const;
  // The pane from column `column` (1-based) of each row on, the rows run
  // together, so that a message the console's output window wrapped over
  // two rows reads as one.
  std::string windowText(int column) const;
  // A tmux format of the pane, e.g. "#{keypad_flag}" (the terminal modes the
  // program has set).
  std::string paneFormat(const std::string &format) const;
  // Polls the pane until it contains text; false after the timeout.
  bool waitFor(const std::string &text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the command has ended; its exit status, or -1 on timeout.
  int exitStatus(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
  std::string tmux(const std::string &args) const;
  std::string socket_;
  std::string statusFile_;
};

class SimProcess {
public:
  // Starts build/mbus-sim on busFile with its link and trace in dir; the
  // options come before the bus file (an empty busFile is left out, for
  // --from-log).
  SimProcess(const std::string &busFile, const std::string &dir,
             const std::vector<std::string> &options = {});
  ~SimProcess();
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;
  bool started() const { return started_; }
  const std::string &link() const { return link_; }
  std::string trace() const;

private:
  pid_t pid_ = -1;
  bool started_ = false;
  std::string link_, trace_;
};

} // namespace mbus::testing
