// ser2net (version 4, the Debian package) as the network gateway of the
// end-to-end tests: it serves a serial device (mbus-sim's pseudo-terminal)
// on a free TCP port of 127.0.0.1, raw or as Telnet with RFC 2217, and can be
// stopped and started again on the same port.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mbus::testing {

// The ser2net program, "" when it is not installed.
std::string ser2netProgram();

class Ser2netProcess {
public:
  // Serves device (resolved to its real path) from dir with the line
  // settings ser2net gives it first ("2400e81"); rfc2217 chooses the
  // telnet(rfc2217) accepter, else a raw tcp one. Starts at once.
  Ser2netProcess(const std::string &device, const std::string &dir, bool rfc2217,
                 const std::string &line = "2400e81");
  ~Ser2netProcess();
  Ser2netProcess(const Ser2netProcess &) = delete;
  Ser2netProcess &operator=(const Ser2netProcess &) = delete;

  // Starts ser2net and waits until it listens; false (with its output in
  // output()) when it does not.
  bool start();
  // Ends ser2net (SIGTERM) and waits for it.
  void stop();
  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  // "rfc2217://127.0.0.1:PORT" or "tcp://127.0.0.1:PORT".
  std::string url() const;
  std::string output() const;

private:
  bool writeConfig();
  std::string device_, dir_, line_;
  bool rfc2217_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Whether something listens on TCP port of 127.0.0.1.
bool listensOnLoopback(int port);
// A TCP port of 127.0.0.1 that is free right now.
int freeLoopbackPort();

// Starts the server argv (argv[0] the program's path) with its output into
// outFile (appended to, or made anew), and waits, generously for a busy
// machine, until listening() holds: its pid then, else -1 with the child
// ended. stopServer ends it with SIGTERM, waits for it and sets pid to -1.
pid_t startServer(const std::vector<std::string> &argv, const std::string &outFile,
                  bool appendOutput, const std::function<bool()> &listening);
void stopServer(pid_t &pid);

} // namespace mbus::testing
