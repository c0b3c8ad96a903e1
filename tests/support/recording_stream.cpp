/*
 * Stores each Write as its own string beside an accepted flag, so write boundaries survive while
 * bytes() joins only accepted data.
 */
#include "support/recording_stream.h"

#include <cstdio>

namespace pagecolor_test {

int32_t RecordingStream::Write(const uint8_t* data, int32_t length) {
  // Runs before failed_ is set below, so the failing write itself is not counted.
  if (failed_) ++writesAfterFailure_;
  writes_.emplace_back(reinterpret_cast<const char*>(data), length < 0 ? 0 : size_t(length));
  // This write is already stored, so the count is its 1-based index.
  const bool fail = failWrite_ != 0 && writeCount() == failWrite_;
  accepted_.push_back(!fail);
  if (fail) failed_ = true;
  return fail ? 0 : 1;
}

int32_t RecordingStream::Flush() {
  ++flushCount_;
  return flushResult_;
}

std::string RecordingStream::bytes() const {
  std::string all;
  for (size_t i = 0; i < writes_.size(); ++i)
    if (accepted_[i]) all += writes_[i];
  return all;
}

// failWrite_ stays, so counting restarts and the same numbered write fails again.
void RecordingStream::Clear() {
  writes_.clear();
  accepted_.clear();
  flushCount_ = 0;
  failed_ = false;
  writesAfterFailure_ = 0;
}

std::vector<size_t> WriteLengths(const RecordingStream& stream) {
  std::vector<size_t> lengths;
  for (const std::string& w : stream.writes()) lengths.push_back(w.size());
  return lengths;
}

std::string Escaped(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    // A backslash becomes \x5c, so literal text cannot pass for an escaped byte.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      text += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text;
}

}  // namespace pagecolor_test
