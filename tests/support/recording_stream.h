// A host-side OutputStream for tests, declared as a host would: a C++ class
// whose virtual functions are the stream's operation table. It records every
// Write (its bytes and its boundary), can fail a chosen Write, and returns a
// chosen Flush result.
#ifndef PAGECOLOR_TESTS_RECORDING_STREAM_H
#define PAGECOLOR_TESTS_RECORDING_STREAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "include/pagecolor.h"

namespace pagecolor_test {

class HostStream {
 public:
  virtual void HostOperation0() {}
  virtual void HostOperation1() {}
  virtual void HostOperation2() {}
  virtual int32_t Write(const uint8_t* data, int32_t length) = 0;
  virtual int32_t Flush() = 0;

  OutputStream* AsOutputStream() { return reinterpret_cast<OutputStream*>(this); }

 protected:
  ~HostStream() = default;
};

class RecordingStream final : public HostStream {
 public:
  // failWrite: the 1-based index of the Write that returns 0 (0: none).
  // Writes after a failed one are still recorded, so a test sees them.
  explicit RecordingStream(int failWrite = 0, int32_t flushResult = 1)
      : failWrite_(failWrite), flushResult_(flushResult) {}

  int32_t Write(const uint8_t* data, int32_t length) override;
  int32_t Flush() override;

  // Every Write as it came, the failed one included.
  const std::vector<std::string>& writes() const { return writes_; }
  // The bytes of all accepted writes, in order.
  std::string bytes() const;
  int flushCount() const { return flushCount_; }
  int writeCount() const { return static_cast<int>(writes_.size()); }
  // Writes that arrived after the failed one (must stay 0 within an operation).
  int writesAfterFailure() const { return writesAfterFailure_; }
  void Clear();

 private:
  int failWrite_;
  int32_t flushResult_;
  std::vector<std::string> writes_;
  std::vector<bool> accepted_;
  int flushCount_ = 0;
  bool failed_ = false;
  int writesAfterFailure_ = 0;
};

// Write lengths of a recording, for comparing write boundaries.
std::vector<size_t> WriteLengths(const RecordingStream& stream);

// "\x1d" and other control bytes as \xNN, for readable failure messages.
std::string Escaped(const std::string& bytes);

}  // namespace pagecolor_test

#endif
