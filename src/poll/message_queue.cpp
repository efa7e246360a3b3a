/*
 * Holds waiting messages in a deque and writes pushes and acknowledgements as lines to a text
 * journal, from which the next run rebuilds the deque. open replays the journal, trims the result
 * to the limit and has it rewritten. After that push and done change the deque and append their
 * lines under one mutex, while front hands out copies and removes nothing. appendLine and compact
 * take no lock themselves and rely on the caller holding it. open has to come before the first
 * push, since without a journal handle appendLine drops its lines.
 */
#include "poll/message_queue.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include "poll/json_node.h"

namespace mbus {

// A limit of 0 becomes 1, so that push can always keep the newest message.
MessageQueue::MessageQueue(size_t limit, std::string path, Reporter report)
    : limit_(std::max<size_t>(limit, 1)), path_(std::move(path)), report_(std::move(report)) {}

MessageQueue::~MessageQueue() {
  if (journal_)
    std::fclose(journal_);
}

std::string MessageQueue::journalLine(const QueuedMessage &m) {
  return "+" + std::to_string(m.id) + " " + (m.retain ? "1" : "0") + " " + jsonQuote(m.topic) +
         " " + jsonQuote(m.payload) + "\n";
}

namespace {

// "+ID RETAIN "topic" "payload"" into m; false for a line that is cut short
// or garbled.
bool parseAdd(const std::string &line, QueuedMessage &m) {
  const char *p = line.data() + 1;
  const char *end = line.data() + line.size();
  auto r = std::from_chars(p, end, m.id);
  // After the id there must be a blank, one character for retain and another blank; the length is
  // tested first, so that no byte past the end is read.
  if (r.ec != std::errc() || r.ptr + 3 > end || r.ptr[0] != ' ' || r.ptr[2] != ' ')
    return false;
  m.retain = r.ptr[1] == '1';
  // The rest is two JSON strings with a blank between them: parse it as the
  // members of an array.
  std::string rest(r.ptr + 3, end);
  // For the rest "t" "21" the closing quote of the topic is at index 2, so split is 3, the blank
  // is at 3 and the payload starts at 4.
  const size_t split = [&rest]() -> size_t {
    // The end of the first string: a quote not escaped.
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] == '\\')
        ++i;
      else if (rest[i] == '"')
        return i + 1;
    }
    return std::string::npos;
  }();
  if (split == std::string::npos || split >= rest.size() || rest[split] != ' ')
    return false;
  auto topic = parseJson(rest.substr(0, split));
  auto payload = parseJson(rest.substr(split + 1));
  if (!topic || !payload || !topic->isString() || !payload->isString())
    return false;
  m.topic = topic->text();
  m.payload = payload->text();
  return true;
}

} // namespace

bool MessageQueue::open(std::string &why) {
  if (path_.empty())
    return true;
  std::lock_guard<std::mutex> g(lock_);
  {
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() > 1 && line[0] == '+') {
        QueuedMessage m;
        if (parseAdd(line, m)) {
          messages_.push_back(std::move(m));
          // New ids start above every id read back, so a later "-ID" line cannot hit an older
          // message that is still waiting.
          nextId_ = std::max(nextId_, messages_.back().id + 1);
        }
      } else if (line.size() > 1 && line[0] == '-') {
        uint64_t id = 0;
        auto r = std::from_chars(line.data() + 1, line.data() + line.size(), id);
        if (r.ec == std::errc())
          messages_.erase(std::remove_if(messages_.begin(), messages_.end(),
                                         [id](const QueuedMessage &m) { return m.id == id; }),
                          messages_.end());
      }
    }
  }
  // The journal can hold more than the limit, for instance when the limit was lowered between two
  // runs.
  while (messages_.size() > limit_) {
    messages_.pop_front();
    ++dropped_;
  }
  // compact also opens the handle for appending, so a null journal_ after it means the file cannot
  // be written.
  compact();
  if (!journal_) {
    why = path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void MessageQueue::compact() {
  if (path_.empty())
    return;
  if (journal_) {
    std::fclose(journal_);
    journal_ = nullptr;
  }
  const std::string tmp = path_ + ".new";
  std::FILE *f = std::fopen(tmp.c_str(), "w");
  bool ok = f != nullptr;
  for (const auto &m : messages_) {
    if (!ok)
      break;
    const std::string line = journalLine(m);
    ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  }
  if (f) {
    // The data must be on the disk before the rename, or a power loss could leave the new name on
    // an incomplete file.
    ok = std::fflush(f) == 0 && ::fdatasync(::fileno(f)) == 0 && ok;
    std::fclose(f);
  }
  // rename replaces the old journal in one step, so a crash leaves either the old or the new file
  // under this name.
  if (ok && std::rename(tmp.c_str(), path_.c_str()) == 0) {
    journal_ = std::fopen(path_.c_str(), "a");
  } else {
    std::remove(tmp.c_str());
    // Go on appending to the old journal: it still reads back right.
    journal_ = std::fopen(path_.c_str(), "a");
  }
  doneSinceCompact_ = 0;
}

void MessageQueue::appendLine(const std::string &line) {
  if (!journal_)
    return;
  const bool ok = std::fwrite(line.data(), 1, line.size(), journal_) == line.size() &&
                  std::fflush(journal_) == 0;
  // Only the first failure of a row is reported; a write that succeeds clears the flag and arms
  // the report again.
  if (!ok && !journalFailed_)
    report_(path_ + ": write failed: " + std::strerror(errno) +
            "; the queue goes on in memory only");
  journalFailed_ = !ok;
}

void MessageQueue::push(std::vector<QueuedMessage> messages) {
  std::lock_guard<std::mutex> g(lock_);
  std::string lines;
  for (auto &m : messages) {
    m.id = nextId_++;
    lines += journalLine(m);
    messages_.push_back(std::move(m));
  }
  // Written through to the kernel at once, so a crash of the program loses
  // nothing; to the disk by sync(), so the workers never wait for it.
  appendLine(lines);
  unsynced_ = true;
  size_t gone = 0;
  while (messages_.size() > limit_) {
    messages_.pop_front();
    ++gone;
  }
  if (gone) {
    // Reported when the count passes a power of two, so the report does not
    // flood the log.
    const uint64_t before = dropped_;
    dropped_ += gone;
    // With before 3 and dropped_ 4, bit_floor gives 4, which is above 3, so it reports; going from
    // 4 to 7 gives 4 again and stays silent.
    if (before == 0 || std::bit_floor(dropped_) > before)
      report_("MQTT queue full (" + std::to_string(limit_) +
              " messages): " + std::to_string(dropped_) + " oldest message(s) dropped so far");
  }
}

std::vector<QueuedMessage> MessageQueue::front(size_t max,
                                               const std::vector<uint64_t> &skip) const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<QueuedMessage> out;
  for (const auto &m : messages_) {
    if (out.size() >= max)
      break;
    if (std::find(skip.begin(), skip.end(), m.id) == skip.end())
      out.push_back(m);
  }
  return out;
}

void MessageQueue::done(uint64_t id) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = std::find_if(messages_.begin(), messages_.end(),
                         [id](const QueuedMessage &m) { return m.id == id; });
  // The message may have been pushed out by the limit while its acknowledgement was on the way.
  if (it == messages_.end())
    return;
  messages_.erase(it);
  appendLine("-" + std::to_string(id) + "\n");
  // With 100 messages waiting the 1025th acknowledgement rewrites the file, with 1000 waiting the
  // 2001st, so the cost of a rewrite is spread over many calls.
  if (++doneSinceCompact_ > std::max<size_t>(1024, 2 * messages_.size()))
    compact();
}

void MessageQueue::sync() {
  std::lock_guard<std::mutex> g(lock_);
  if (journal_ && unsynced_)
    (void)::fdatasync(::fileno(journal_));
  unsynced_ = false;
}

size_t MessageQueue::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return messages_.size();
}

uint64_t MessageQueue::dropped() const {
  std::lock_guard<std::mutex> g(lock_);
  return dropped_;
}

} // namespace mbus
