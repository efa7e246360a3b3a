// The messages waiting for the broker: bounded, in order, and kept in a
// journal file where one is given, so that readings made while the broker
// is away, or while mbus-poll is stopped, are sent when it is back.
//
// The journal is a text file of lines: "+ID RETAIN TOPIC PAYLOAD" (topic
// and payload as JSON strings, so a line never holds a line end) for a
// message queued, "-ID" for one the broker acknowledged. It is read at open
// (a torn last line from a crash is left out) and written anew without the
// acknowledged ones whenever they outnumber the waiting ones.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "poll/poller.h"

namespace mbus {

struct QueuedMessage {
  uint64_t id = 0;
  std::string topic;
  std::string payload;
  bool retain = true;
};

class MessageQueue {
public:
  // path "" keeps the queue in memory only.
  MessageQueue(size_t limit, std::string path, Reporter report);
  ~MessageQueue();
  MessageQueue(const MessageQueue &) = delete;
  MessageQueue &operator=(const MessageQueue &) = delete;

  // Reads the journal (the messages a former run left) and opens it for
  // appending; false with the reason when the file cannot be used.
  bool open(std::string &why);
  // Queues the messages of one reading, in order; when the queue is full the
  // oldest messages give way, and that is counted and reported.
  void push(std::vector<QueuedMessage> messages);
  // Up to max waiting messages from the front whose ids are not in skip.
  std::vector<QueuedMessage> front(size_t max, const std::vector<uint64_t> &skip) const;
  // The broker has it: it leaves the queue.
  void done(uint64_t id);
  size_t size() const;
  uint64_t dropped() const;
  // Puts what was queued onto the disk (the MQTT thread calls it about once
  // a second, so that a power loss costs at most the last second).
  void sync();

private:
  void appendLine(const std::string &line);
  void compact();
  static std::string journalLine(const QueuedMessage &m);

  size_t limit_;
  std::string path_;
  Reporter report_;
  mutable std::mutex lock_;
  std::deque<QueuedMessage> messages_;
  uint64_t nextId_ = 1;
  uint64_t dropped_ = 0;
  size_t doneSinceCompact_ = 0;
  std::FILE *journal_ = nullptr;
  bool journalFailed_ = false;
  bool unsynced_ = false;
};

} // namespace mbus
