/*
 * Lays written text out as lines in memory: current_ is the open line, done_ the finished ones,
 * and col_ the column, from 1, where the next character goes.
 */
#include "common/text_output.h"

namespace mbus {

void StringOutput::write(std::string_view text) {
  for (char c : text) {
    // With control codes not acted on, the blank selects default, which stores c itself.
    switch (codes_ == ControlCodes::act ? c : ' ') {
    case '\a':
      break;
    case '\b':
      if (col_ > 1)
        --col_;
      break;
    case '\r':
      col_ = 1;
      break;
    // The column stays, so a character after "ab\n" lands in column 3 unless '\r' comes too.
    case '\n':
      done_.push_back(current_);
      current_.clear();
      break;
    default: {
      auto at = static_cast<size_t>(col_ - 1);
      if (current_.size() < at)
        current_.append(at - current_.size(), ' ');
      if (current_.size() == at)
        current_.push_back(c);
      else
        current_[at] = c;
      ++col_;
    }
    }
  }
}

void StringOutput::lineEnd() {
  done_.push_back(current_);
  current_.clear();
  col_ = 1;
}

std::vector<std::string> StringOutput::lines() const {
  auto all = done_;
  if (!current_.empty())
    all.push_back(current_);
  return all;
}

std::string StringOutput::text() const {
  std::string all;
  for (const auto &l : done_) {
    all += l;
    all += '\n';
  }
  all += current_;
  return all;
}

void StringOutput::clear() {
  done_.clear();
  current_.clear();
  col_ = 1;
}

} // namespace mbus
