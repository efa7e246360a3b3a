/*
 * Runs ser2net as a child process that offers a serial device on a loopback TCP port, and holds
 * the process and port helpers that the broker code uses too. start() picks a port, writes the
 * configuration and hands the command to startServer(), which polls until the port listens or the
 * child ends. stopServer() ends and reaps the child, and a pid above zero marks a running server
 * throughout.
 */
#include "support/ser2net_process.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace mbus::testing {

std::string ser2netProgram() {
  for (const char *p : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
    if (::access(p, X_OK) == 0)
      return p;
  return {};
}

bool listensOnLoopback(int port) {
  // /proc/net/tcp: "sl local_address rem_address st ...", addresses in hex,
  // 127.0.0.1 as 0100007F, state 0A for LISTEN.
  std::ifstream in("/proc/net/tcp");
  // The kernel prints the port as four upper-case hex digits, so 1883 is sought as 0100007F:075B.
  // A listener on all addresses has another address field and does not match.
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  std::string line;
  // Skips the column headings.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state;
    fields >> sl >> local >> remote >> state;
    if (local == want && state == "0A")
      return true;
  }
  return false;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname() then reads. Closing
// the socket releases the port again, so it is not reserved for the caller. Returns 0 on failure.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

Ser2netProcess::Ser2netProcess(const std::string &device, const std::string &dir, bool rfc2217,
                               const std::string &line)
    : dir_(dir), line_(line), rfc2217_(rfc2217) {
  // The real path: ser2net's lock file is named after the device, and each
  // simulator has a pseudo-terminal of its own.
  std::error_code ec;
  // With ec, a missing device does not throw; the path is then used as given.
  device_ = std::filesystem::canonical(device, ec).string();
  if (ec)
    device_ = device;
  (void)start();
}

Ser2netProcess::~Ser2netProcess() { stop(); }

std::string Ser2netProcess::url() const {
  return std::string(rfc2217_ ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
}

std::string Ser2netProcess::output() const {
  std::ifstream in(dir_ + "/ser2net.out");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Ser2netProcess::writeConfig() {
  std::ofstream out(dir_ + "/ser2net.yaml");
  out << "%YAML 1.1\n---\n"
      << "connection: &mbus\n"
      << "  accepter: " << (rfc2217_ ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1," << port_
      << "\n"
      << "  connector: serialdev," << device_ << "," << line_ << ",local\n"
      << "  options:\n"
      << "    kickolduser: true\n";
  return bool(out);
}

bool Ser2netProcess::start() {
  if (pid_ > 0)
    return true;
  const std::string program = ser2netProgram();
  if (program.empty())
    return false;
  // A port found free may be taken by someone else before ser2net binds it:
  // then try another one (only on the first start; a restart keeps its port).
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (port_ == 0 || attempt > 0)
      port_ = freeLoopbackPort();
    // Without a port or a configuration file there is no point in retrying, so these end the start
    // at once.
    if (port_ == 0 || !writeConfig())
      return false;
    // -n: in the foreground; -c: this configuration only; -P: no pid file
    // in /run.
    pid_ = startServer({program, "-n", "-c", dir_ + "/ser2net.yaml", "-P", dir_ + "/ser2net.pid"},
                       dir_ + "/ser2net.out", false, [this] { return listensOnLoopback(port_); });
    if (pid_ > 0)
      return true;
  }
  return false;
}

void Ser2netProcess::stop() { stopServer(pid_); }

// Returns the pid once listening() holds, or -1 with no child left behind. argv[0] must be a full
// path, because execv does not search PATH.
pid_t startServer(const std::vector<std::string> &argv, const std::string &outFile,
                  bool appendOutput, const std::function<bool()> &listening) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // stdout opens first, so when the file is to start afresh it is emptied before stderr opens it
    // for appending.
    std::freopen(outFile.c_str(), appendOutput ? "a" : "w", stdout);
    std::freopen(outFile.c_str(), "a", stderr);
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0)
    return -1;
  // 400 rounds of 25 ms allow about 10 seconds for the server to listen.
  for (int i = 0; i < 400; ++i) {
    if (listening())
      return pid;
    int status;
    // A child that has already ended, for instance because its port was taken or the exec failed
    // with 127, is reaped here, so the caller can retry without waiting out the limit.
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // stopServer() writes to its argument, and pid is const.
  pid_t child = pid;
  stopServer(child);
  return -1;
}

void stopServer(pid_t &pid) {
  // This guard is vital: kill() with 0 signals the caller's whole process group, and with -1 every
  // process it may signal. It also makes a second stop harmless.
  if (pid <= 0)
    return;
  ::kill(pid, SIGTERM);
  int status;
  // Waits without a time limit until the child has ended, repeating when a signal interrupts the
  // wait, so the server has finished saving and released its port on return.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

} // namespace mbus::testing
