// mbus-sim: a bus of simulated M-Bus slaves on a pseudo-terminal. A master
// opens the device (through the symbolic link) as it would open the serial
// port of a level converter; the slaves of the bus file answer it with the
// timing of a real bus. See --help.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "link/telegram_log.h"
#include "sim/bus_file.h"
#include "sim/line_delivery.h"
#include "sim/log_bus.h"
#include "sim/sim_bus.h"

namespace {

// The raw string is printed as it stands by --help, so its line breaks and blanks are the layout
// the user sees, and no text in it may contain a closing parenthesis directly followed by a double
// quote, which would end the literal. The short usage line in main is a separate string: a change
// to the command forms has to be made in both.
const char kHelp[] = R"(usage: mbus-sim [--link PATH] [--trace FILE] BUSFILE
       mbus-sim [--link PATH] [--trace FILE] --from-log LOG [--rates LIST] [--baud N]
       mbus-sim --from-log LOG [--rates LIST] [--baud N] --write-bus FILE

Serves the M-Bus slaves described in BUSFILE on a pseudo-terminal, so that an
M-Bus master (mbus-console, or any other) can scan, select, read and write
them as if they hung on a level converter at a serial port.

  --link PATH   the symbolic link to the pseudo-terminal's device that the
                master opens (default: ttyMBUS in the current directory); an
                existing symbolic link of that name is replaced
  --trace FILE  writes one line per frame heard and per answer sent
  --from-log LOG  serves the bus a master's telegram log (MBUS.LOG) saw: every
                primary address that answered with a whole RSP_UD, with its
                last whole answer per telegram of its chain, its rate, its
                secondary address (from the answer's header), its REQ_UD1
                alarm, and the faults the log shows as fault options (a
                wrong checksum as garble, an answer broken off as pause, an
                echo); the bus file's comments say where each value came from
  --rates LIST  the rates of the Slave Searches in the log, in their order
                (the SearchBaud it was written with; default 2400): the log
                records no rate, so a slave found by the k-th primary scan of
                a search answers at the k-th rate
  --baud N      the rate of a slave no Slave Search found (default 2400)
  --write-bus FILE  with --from-log: writes the bus as a bus file and ends
  --help        this text
  --version     the version

Where it may (as root, or with CAP_SYS_NICE) it runs with real-time
priority (SCHED_RR 1, else nice -10), so that a busy machine does not delay
its answers; it sleeps in poll and uses the processor for microseconds only.
On start mbus-sim prints one line naming the number of slaves and the device,
then serves until SIGINT, SIGTERM or SIGHUP, and removes the link. The master may close
and reopen the device as often as it likes. The slaves take the master's baud
rate from the line settings of the pseudo-terminal; a slave hears and answers
only at its own rate. Parity is not carried by a pseudo-terminal and is not
checked. Answers start about 20 bit times (at least 2 ms) after the request;
no byte is handed to the master before its last bit would have been received
on the wire, and what is due when mbus-sim wakes goes out in one write (late,
never early). A request of the master ends an answer still on its way, as on
a wire. When several slaves answer at once, the master receives the wired AND
of their bytes, aligned at the first byte (two E5h still read as E5h, as on
a real bus).

Bus file: text; '#' starts a comment; empty lines are ignored. Options before
the first section apply to the bus:
  echo = yes|no     the level converter echoes every byte the master sends
  latency = MS       the master's USB adapter hands received bytes (answers and
                    echo) over in bursts on its latency timer, every MS
                    milliseconds (0 to 1000, default 0: at once)
  fifo = N           the master's UART is a 16550 with its receive FIFO trigger
                    at N bytes (1 to 64; 0 and 1: each byte at once): it hands
                    bytes over N at a time when the N-th is complete, and the
                    rest after 4 character times of silence (Linux sets 8 on a
                    16550A from 2400 Bd up)
  drain = early      the master's adapter reports a request drained as soon
                    as it holds it: the request is heard at its pace on the
                    wire (11 bit times a byte from when it was written), so
                    a master that starts its answer clock at the drain is
                    too early (default: exact)
Then one [slave] section per slave with key = value lines:
  name = TEXT       free text shown in the trace
  primary = N       primary address 0 to 250 (default 0)
  baud = N          300, 600, 1200, 2400 (default), 4800, 9600, 19200, 38400
  ci = HH           CI-field of its answer (default 72): 72h variable data
                    least significant byte first, 76h most significant first,
                    73h/77h the fixed data structure; any other (7Ah, B7h)
                    sends the data as given, in one telegram, with the access
                    number in the first byte for 7Ah
  data = HEX        user data after the CI-field in hexadecimal pairs (blanks
                    ignored, '*' ends the line): for 72h/76h the 12-byte header
                    (identification number, manufacturer, version, medium,
                    access number, status, signature), then the records; for
                    73h/77h the 16 bytes of the fixed structure. Indented lines
                    without '=' continue the value. The secondary address is
                    that of the header.
  data2 = HEX, data3 = HEX, ...
                    further telegrams of a multi-telegram answer; every earlier
                    telegram ends with DIF 1Fh
  endless = yes     the last telegram ends with DIF 1Fh too: the sequence
                    wraps and never ends (a master must stop at a limit)
  fab = NNNNNNNN    fabrication number (8 digits) for the enhanced selection
  alarm = HH        REQ_UD1 is answered by a RSP_UD with CI-field 71h and this
                    byte (absent: E5h)
  key = 32 HEX      the meter encrypts its records with this AES key (security
                    mode 5, EN 13757-7): 72h/76h only
Faults:
  silent = yes      hears and acts, but never answers
  delay = MS        answer delay in milliseconds
  garble = N        every N-th RSP_UD carries a wrong checksum
  pause = K:MS      MS milliseconds of silence after byte K of every answer
                    (up to three decimals: 18.333)
  cut = K           telegram K and the later ones of the sequence never come:
                    every REQ_UD2 for them goes unanswered, repeats included
A bad bus file gives the message FILE:LINE: reason and exit status 2.

Each slave behaves as EN 13757-2/-3 describe: it is addressed by its primary
address, by 254 (every slave answers), by 255 (broadcast: it acts, never
answers) and, while selected, by 253.
  SND_NKE (40h)       E5h; resets its frame count bit and its telegram sequence
                      and deselects it
  REQ_UD2 (5Bh/7Bh)   RSP_UD; an unchanged FCB repeats the last answer, a
                      toggled one brings the next telegram of the sequence
                      (wrapping); the access number counts every new telegram
  REQ_UD1 (5Ah/7Ah)   E5h, or the alarm
  SND_UD (53h/73h) by CI-field:
    52h, 56h  selection by secondary address to 253, least (52h) or most (56h)
              significant byte first, Fh digits and FFh bytes as wildcards,
              optionally with the fabrication number (0Ch 78h ...): a match
              selects (E5h), no match deselects (no answer)
    55h       with 4 bytes to 253: selection by identification number only
    51h, 55h  write: 01h 7Ah primary address, 07h 79h secondary address,
              04h 6Dh / 02h 6Dh clock, any other record replaces the value of
              the slave's record with the same DIF and VIF chain; E5h
    B8h-BFh   E5h at the old rate, then 300 x 2^(CI - B8h) Bd
    others    E5h

Trace lines: monotonic time in microseconds, rx (frame heard) or tx (answer
sent), the baud rate, the bytes in hexadecimal, and for tx the slaves that
answered (number in the bus file and name), "collision" when several did:
  8123456789 rx 2400 10 7B 01 7C 16
  8123465122 tx 2400 68 4F 4F 68 08 01 72 ... 16 from 1 (heat meter flat 1)
)";

// Due times are compared with this clock and turned into poll timeouts, so it must not jump when
// the date is set, as CLOCK_REALTIME can. The cast comes before the multiplication so that the
// product is formed in 64 bits. 12 s and 345678 ns give 12000345; the remainder below a
// microsecond is dropped.
int64_t monotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The B constants are codes, not necessarily the rate itself, hence the table. A code it does not
// list, B0 included, gives 0, the same value as kNoBaud in main, and callers must check for it
// before dividing by the rate.
uint32_t baudOf(speed_t s) {
  static const struct {
    speed_t code;
    uint32_t baud;
  } kRates[] = {{B50, 50},         {B75, 75},        {B110, 110},     {B134, 134},
                {B150, 150},       {B200, 200},      {B300, 300},     {B600, 600},
                {B1200, 1200},     {B1800, 1800},    {B2400, 2400},   {B4800, 4800},
                {B9600, 9600},     {B19200, 19200},  {B38400, 38400}, {B57600, 57600},
                {B115200, 115200}, {B230400, 230400}};
  for (const auto &r : kRates)
    if (r.code == s)
      return r.baud;
  return 0;
}

// Returns the exit status instead of ending the process, so that main can write "return fail(...)"
// and still leave normally. busOfLog ignores the value, because it reports failure through its
// nullopt.
int fail(const std::string &message) {
  std::fprintf(stderr, "mbus-sim: %s\n", message.c_str());
  return 2;
}

// An empty string means the option was not given, which is why main refuses empty values for the
// path options. Once the arguments have been checked, exactly one of busFile and fromLog is set.
struct Options {
  std::string link = "ttyMBUS";
  std::string trace;
  std::string busFile;
  std::string fromLog;
  std::string writeBus;
  mbus::sim::LogBusOptions logBus;
};

// The bus that a telegram log saw, as a bus file's text; nullopt after a
// message.
std::optional<std::string> busOfLog(Options &opt) {
  std::ifstream in(opt.fromLog, std::ios::binary);
  if (!in) {
    fail(opt.fromLog + ": " + std::strerror(errno));
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    fail(opt.fromLog + ": " + std::strerror(errno ? errno : EIO));
    return std::nullopt;
  }
  const mbus::TelegramLog log = mbus::readTelegramLog(text.str());
  // Problems in the log are printed but do not by themselves end the run: a log with a few of them
  // can still yield a bus. Only the format test below decides whether to go on.
  for (const auto &p : log.problems)
    std::fprintf(stderr, "mbus-sim: %s: %s\n", opt.fromLog.c_str(), p.text.c_str());
  // This exit prints nothing itself; what the user learns about a text that is no telegram log
  // comes from the problems listed just before.
  if (log.format != mbus::LogFormat::log)
    return std::nullopt;
  // The name has to be in the options before busFileFromLog receives them. This write is the
  // reason the function takes them by non-const reference.
  opt.logBus.logName = opt.fromLog;
  std::string why;
  auto bus = mbus::sim::busFileFromLog(log, opt.logBus, why);
  if (!bus)
    fail(opt.fromLog + ": " + why);
  return bus;
}

} // namespace

// The order of the steps matters: arguments and bus description are settled before anything
// outside the process is touched, the signals are blocked before the pseudo-terminal exists, and
// the link appears only when the device is configured and watched. Each failure ends with status
// 2; --help, --version, --write-bus and a stop by signal end with 0.
int main(int argc, char **argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Accepts both "--name X" and "--name=X". For the first form it moves the loop's own i
    // forward, so the value is not read again as an argument, and it takes that value even if it
    // starts with a dash. It returns false, with out unchanged, when the value is missing or when
    // the argument merely begins with the name, as "--linkage" does.
    auto value = [&](const char *name, std::string &out) {
      const std::string prefix = std::string(name) + "=";
      if (a == name) {
        if (i + 1 >= argc)
          return false;
        out = argv[++i];
        return true;
      }
      // rfind with position 0 tests only the start of the string. For "--link=/tmp/x" the prefix
      // is 7 characters long and out becomes "/tmp/x"; "--link=" gives an empty value, which the
      // caller judges.
      if (a.rfind(prefix, 0) == 0) {
        out = a.substr(prefix.size());
        return true;
      }
      return false;
    };
    // Acts as soon as it is reached: arguments before it have already been checked and may have
    // ended the run, those after it are not looked at.
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("mbus-sim %s\n", MBUS_VERSION);
      return 0;
    }
    // Testing the prefix rather than the whole word lets one branch serve both spellings. As a
    // consequence a misspelt "--linkx" is answered with the message about the missing path, not as
    // an unknown option.
    if (a.rfind("--link", 0) == 0) {
      if (!value("--link", opt.link) || opt.link.empty())
        return fail("--link needs a path (see --help)");
    } else if (a.rfind("--trace", 0) == 0) {
      if (!value("--trace", opt.trace) || opt.trace.empty())
        return fail("--trace needs a file name (see --help)");
    } else if (a.rfind("--from-log", 0) == 0) {
      if (!value("--from-log", opt.fromLog) || opt.fromLog.empty())
        return fail("--from-log needs a log file (see --help)");
    } else if (a.rfind("--write-bus", 0) == 0) {
      if (!value("--write-bus", opt.writeBus) || opt.writeBus.empty())
        return fail("--write-bus needs a file name (see --help)");
    } else if (a.rfind("--rates", 0) == 0) {
      std::string v;
      if (!value("--rates", v) || !mbus::sim::parseRates(v, opt.logBus.searchRates))
        return fail("--rates needs baud rates separated by commas, e.g. 2400,9600 (see --help)");
    } else if (a.rfind("--baud", 0) == 0) {
      // Goes through the list parser of --rates, so both options accept the same rates; the size
      // test then refuses a list such as 2400,9600.
      std::string v;
      std::vector<uint32_t> one;
      if (!value("--baud", v) || !mbus::sim::parseRates(v, one) || one.size() != 1)
        return fail("--baud needs one baud rate, e.g. 2400 (see --help)");
      opt.logBus.baud = one[0];
    } else if (a.size() > 1 && a[0] == '-') {
      // Reached only by arguments of two or more characters: a lone "-" passes on to the next
      // branches and counts as a bus file name.
      return fail("unknown option " + a + " (see --help)");
    } else if (!opt.busFile.empty()) {
      return fail("one bus file only (see --help)");
    } else {
      opt.busFile = a;
    }
  }
  // The two sides are equal when both names are missing and also when both are given, so this one
  // comparison demands exactly one source for the bus.
  if (opt.busFile.empty() == opt.fromLog.empty()) {
    std::fputs("usage: mbus-sim [--link PATH] [--trace FILE] BUSFILE | --from-log LOG (see "
               "--help)\n",
               stderr);
    return 2;
  }
  if (!opt.writeBus.empty() && opt.fromLog.empty())
    return fail("--write-bus writes the bus of --from-log (see --help)");

  mbus::sim::BusDescription desc;
  if (!opt.fromLog.empty()) {
    const std::optional<std::string> text = busOfLog(opt);
    if (!text)
      return 2;
    // Ends before any pseudo-terminal or link is made, so a bus file can be written while another
    // simulator is serving under the same link name.
    if (!opt.writeBus.empty()) {
      std::ofstream out(opt.writeBus, std::ios::binary | std::ios::trunc);
      out << *text;
      // Closed by hand before the test, because buffered text may reach the disk only now: a full
      // disk would otherwise show up in the destructor, where nobody could report it.
      out.close();
      if (!out)
        return fail(opt.writeBus + ": " + std::strerror(errno ? errno : EIO));
      return 0;
    }
    // The generated text goes through the bus file parser rather than straight into a description,
    // so a bus from a log has to satisfy the same syntax as a file. The "(as a bus)" in the name
    // tells the user that an error concerns the generated text and not the log itself.
    std::istringstream parse(*text);
    if (auto error = mbus::sim::parseBusFile(parse, opt.fromLog + " (as a bus)", desc)) {
      std::fprintf(stderr, "mbus-sim: %s\n", error->c_str());
      return 2;
    }
  } else if (auto error = mbus::sim::loadBusFile(opt.busFile, desc)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 2;
  }
  // desc is moved from here and must not be read afterwards; later code takes latency, fifo and
  // earlyDrain from bus.description().
  mbus::sim::SimBus bus(std::move(desc));
  // A simulator that wakes late tears the bursts of a modelled adapter
  // apart, which real hardware does not. Where it may, it runs ahead of
  // ordinary work (no error if not): it sleeps in poll between the bytes of
  // the line and needs only microseconds when it wakes.
  const sched_param realTime{1};
  // Pid 0 means this process. SCHED_RESET_ON_FORK keeps a child from inheriting the real-time
  // policy. The nice value is only tried when the policy was refused, and its own result is
  // dropped because the service works without either.
  if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &realTime) != 0)
    (void)setpriority(PRIO_PROCESS, 0, -10);

  std::FILE *trace = nullptr;
  if (!opt.trace.empty()) {
    // Mode "w" empties a trace left by an earlier run.
    trace = std::fopen(opt.trace.c_str(), "w");
    if (!trace)
      return fail(opt.trace + ": " + std::strerror(errno));
    // The callback refers to the locals trace and bus, so both must outlive the last byte given to
    // the bus; the file is therefore closed only after the loop.
    bus.setTrace([&](const mbus::sim::TraceEntry &e) {
      std::fprintf(trace, "%s\n", bus.traceLine(e).c_str());
      // Flushed line by line, so that the trace can be followed while the bus is running.
      std::fflush(trace);
    });
  }

  // The signals that end the service arrive through a descriptor, so that
  // the loop below only ever sleeps in poll.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  // A signal has to be blocked to be delivered through signalfd; unblocked, SIGTERM would end the
  // process at once and leave the link behind. One that arrives during the set-up below stays
  // pending and ends the loop on its first pass.
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a pipe whose reader has gone then returns an error instead of killing the process,
  // which would also leave the link behind.
  signal(SIGPIPE, SIG_IGN);
  const int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

  // O_NONBLOCK keeps read and write from sleeping outside poll; they report EAGAIN instead.
  // O_NOCTTY keeps the terminal from becoming the controlling one of this process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  // The short circuit keeps the required order: grantpt and unlockpt must both have succeeded
  // before the device side can be opened further down.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    return fail(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
  char devName[128];
  if (ptsname_r(master, devName, sizeof devName) != 0)
    return fail(std::string("cannot name the pseudo-terminal: ") + std::strerror(errno));
  const std::string device = devName;
  // We hold the device open ourselves, so that the pseudo-terminal stays
  // usable (no hang-up on our side) and keeps its line settings while no
  // master has it open. A master that opened it exclusively (TIOCEXCL)
  // leaves that mark on it when it closes, because the device lives as long
  // as we do; the next open would fail. So every close of the device by
  // someone else lifts the mark again.
  const int held = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (held < 0)
    return fail("cannot open " + device + ": " + std::strerror(errno));
  termios tio{};
  if (tcgetattr(held, &tio) == 0) {
    cfmakeraw(&tio); // no echo of our answers back to us, no line editing
    // CLOCAL makes the terminal ignore modem control lines and CREAD enables its receiver. The
    // 2400 Bd below are only a starting value, because the loop reads the rate afresh with the
    // master's bytes.
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, B2400);
    cfsetospeed(&tio, B2400);
    tcsetattr(held, TCSANOW, &tio);
  }
  // The watch is set after our own open, so that open is not reported as an event. Both close
  // masks are needed: which one arrives depends on whether the master had opened the device for
  // writing.
  const int watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd < 0 ||
      inotify_add_watch(watchFd, device.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
    return fail("cannot watch " + device + ": " + std::strerror(errno));

  // lstat looks at the link itself, where stat would follow it, and so also finds a link whose
  // device is long gone. Only a symbolic link is replaced; a regular file or directory of that
  // name stops the start.
  struct stat st {};
  if (lstat(opt.link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode))
      return fail(opt.link + " exists and is not a symbolic link");
    unlink(opt.link.c_str());
  }
  // Made last, so that a master that finds the link meets a device already in raw mode and already
  // watched.
  if (symlink(device.c_str(), opt.link.c_str()) != 0)
    return fail("cannot create the link " + opt.link + ": " + std::strerror(errno));

  std::printf("mbus-sim: %zu slave%s on %s (link %s)\n", bus.slaveCount(),
              bus.slaveCount() == 1 ? "" : "s", device.c_str(), opt.link.c_str());
  // Standard output is fully buffered when it is a pipe; without the flush a script waiting for
  // this line would not see it while the service runs.
  std::fflush(stdout);

  const uint32_t kNoBaud = 0;
  // Milliseconds become microseconds, the unit of the delivery times: a latency of 16 gives 16000.
  mbus::sim::LineDelivery delivery(int64_t(bus.description().latencyMs) * 1000,
                                   bus.description().fifo);
  std::vector<uint8_t> outbox; // due bytes the pseudo-terminal has not taken yet
  int64_t requestWireEnd = 0;  // drain = early: the master's bytes on the wire
  // While set, the master side is left out of poll. An event on the device clears it.
  bool hungUp = false;
  bool stop = false;
  // Bytes wait in two places, in delivery until they are due and in outbox until the terminal
  // takes them. Both are emptied together with the line state of the bus, so that nothing of the
  // old conversation reaches the next master.
  auto lineLost = [&] {
    delivery.clear();
    outbox.clear();
    bus.resetLine();
  };
  while (!stop) {
    // Sleep until the next write is due (to the microsecond) or something
    // happens.
    timespec timeout{};
    // A null deadline lets ppoll sleep without limit, which is right when nothing is scheduled.
    // With bytes left in outbox there is no deadline either: POLLOUT wakes the loop, and newly due
    // bytes have to queue behind the old ones anyway.
    timespec *deadline = nullptr;
    if (!delivery.empty() && outbox.empty()) {
      // An overdue byte would give a negative wait, which ppoll rejects as invalid; 0 makes it
      // return at once.
      const int64_t wait = std::max<int64_t>(0, delivery.nextDue() - monotonicMicros());
      // 1234567 microseconds become 1 s and 234567000 ns; tv_nsec must stay below one thousand
      // million.
      timeout.tv_sec = time_t(wait / 1000000);
      timeout.tv_nsec = long(wait % 1000000) * 1000;
      deadline = &timeout;
    }
    // POLLOUT is asked for only while bytes are waiting. An idle terminal is nearly always
    // writable, so asking all the time would turn the loop into a busy one.
    const short masterEvents = short(POLLIN | (outbox.empty() ? 0 : POLLOUT));
    // The master stands last so that a count of 2 leaves it out. That is necessary after a
    // hang-up, because poll reports POLLHUP whether asked for or not and would return at once on
    // every pass.
    pollfd fds[3] = {{sigFd, POLLIN, 0}, {watchFd, POLLIN, 0}, {master, masterEvents, 0}};
    const nfds_t nfds = hungUp ? 2 : 3;
    if (ppoll(fds, nfds, deadline, nullptr) < 0 && errno != EINTR)
      return fail(std::string("poll: ") + std::strerror(errno));

    // The signal is not read from the descriptor: its arrival is all that matters, and the loop
    // ends with this pass.
    if (fds[0].revents & POLLIN)
      stop = true;
    if (fds[1].revents & POLLIN) {
      // The events are read in place through a cast pointer, so the buffer needs their alignment.
      alignas(inotify_event) char events[4096];
      bool closed = false;
      // Reads until the non-blocking descriptor has no more, so that several opens and closes are
      // handled in one go and do not wake the next poll again.
      for (ssize_t n; (n = read(watchFd, events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < n;) {
          const auto *ev = reinterpret_cast<const inotify_event *>(events + at);
          closed |= (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0;
          // Records vary in length: ev->len bytes of name, possibly none, follow the fixed part,
          // and the next record starts behind them.
          at += ssize_t(sizeof(inotify_event) + ev->len);
        }
      if (closed) {
        // The master closed the device: a frame half heard and an answer
        // on its way are lost, as on a line that was unplugged.
        ioctl(held, TIOCNXCL);
        lineLost();
      }
      hungUp = false; // look at the line again
    }
    // revents was set to 0 when the array was built, so a pass that did not poll the master does
    // not read it either, even if hungUp has just been cleared. The next pass polls it again.
    if (!hungUp && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buf[512];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        // Taken once per read: without earlyDrain, all bytes of this block count as heard at the
        // same moment.
        const int64_t now = monotonicMicros();
        termios line{};
        // On Linux the master side reports the settings of the device side, so this is the rate
        // the master program has set. Asking at every read lets a change of rate take effect with
        // the next block.
        const uint32_t baud = tcgetattr(master, &line) == 0 ? baudOf(cfgetospeed(&line)) : kNoBaud;
        // The master's transmission ends any answer still on its way.
        delivery.masterSpoke();
        for (ssize_t i = 0; i < n; ++i) {
          int64_t t = now;
          // The test for kNoBaud also protects the division below from a zero rate; such bytes
          // keep the time of the read.
          if (bus.description().earlyDrain && baud != kNoBaud) {
            // The adapter took the request at once; the line carries it at
            // 11 bit times a byte.
            requestWireEnd = std::max(now, requestWireEnd) + 11000000 / baud;
            // At 2400 Bd a byte takes 11000000 / 2400 = 4583 microseconds. Three bytes read at
            // 1000000 on an idle line are heard at 1004583, 1009166 and 1013749. If an earlier
            // block is still on the wire, the new one continues from its end, not from now.
            t = requestWireEnd;
          }
          delivery.add(bus.masterByte(t, buf[i], baud), baud);
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // Only while nobody holds the device; wait for the next open.
        hungUp = true;
        lineLost();
      }
    }
    // Put every byte that is due on the line in one write.
    std::vector<uint8_t> due = delivery.takeDue(monotonicMicros());
    // Appended behind what the terminal refused earlier, so the bytes keep their order.
    outbox.insert(outbox.end(), due.begin(), due.end());
    if (!outbox.empty() && !hungUp) {
      // The terminal may take only part: of 25 bytes with 10 written, 15 stay and make the next
      // poll ask for POLLOUT. EAGAIN and EINTR leave the whole outbox for a later pass.
      const ssize_t w = write(master, outbox.data(), outbox.size());
      if (w > 0)
        outbox.erase(outbox.begin(), outbox.begin() + w);
      else if (w < 0 && errno != EAGAIN && errno != EINTR)
        hungUp = true;
    }
    // Bytes kept here would suppress the deadline in the next pass, while the master, left out of
    // poll, could not report POLLOUT for them.
    if (hungUp)
      outbox.clear();
  }

  // Remove the link only if it is still ours.
  char target[256];
  // readlink does not terminate the string, so one byte of the buffer is kept back for the zero.
  // It returns -1 when the link is gone or is no longer a symbolic link, and then nothing is
  // removed.
  const ssize_t len = readlink(opt.link.c_str(), target, sizeof target - 1);
  if (len > 0) {
    target[len] = 0;
    // A second simulator started with the same link name replaces the link with one to its own
    // device; the comparison leaves that one in place.
    if (device == target)
      unlink(opt.link.c_str());
  }
  if (trace)
    std::fclose(trace);
  // Closed after the link has been removed, so that our own link does not point to a device that
  // no longer exists.
  close(held);
  close(master);
  return 0;
}
