// Drives the plug-in as a host does, through InitializeDriver and the
// operation tables, with the settings record (all 17 fields), the job name
// and a sequence of operations drawn from the input, in any order, legal or
// not, with any line counts, null or real lines, one failing Write (or all
// Writes from one on) and any Flush result. A model of the calling order
// checks every result:
// - a call out of order, a negative count or one past the page is refused
//   with false and writes nothing; a legal call fails only when a Write or
//   an allocation failed in it;
// - no Write follows a failed Write inside the same operation, every Write
//   has readable bytes, Flush comes once, only from a normal EndJob;
// - aborts (EndPage, EndJob) write nothing and succeed;
// - StartJob writes exactly four times when it succeeds and nothing when it
//   fails for memory or settings; nothing is allocated after StartJob;
// - after EndJob the driver holds no buffer, and after DestroyDriver every
//   allocation is released (counted through the heap hooks; LeakSanitizer
//   checks the rest).
// Lines are exact-size copies, so reading past them is caught. Widths and
// heights are bounded so a page is at most 256 KB, and most pages far less
// (see kSmallPageBase); now and then they are drawn raw, and anything above
// kHeapLimit then fails like an exhausted heap.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "include/pagecolor.h"
#include "plugin/heap_testing.h"

namespace {

using pagecolor_fuzz::FuzzInput;

constexpr size_t kHeapLimit = size_t{16} << 20;
constexpr int64_t kBoundedPageBytes = int64_t{256} << 10;
// Host line bytes (blank ones included) one input may push through.
constexpr int64_t kLineBudget = int64_t{4} << 20;
// Most inputs get far less than those bounds: a page of kSmallPageBase bytes
// and kSmallPagePerInputByte more for every input byte, unless the settings'
// mode byte marks the input as one of the few large ones (one in 16), and
// line bytes of kSmallPagesPerInput such pages. Work then follows the
// input's length, which libFuzzer keeps short.
constexpr int64_t kSmallPageBase = 2048;
constexpr int64_t kSmallPagePerInputByte = 16;
constexpr int64_t kSmallPagesPerInput = 2;
constexpr uint8_t kLargeModeBits = 0xF0;
constexpr int kMaxOperations = 64;

struct Heap {
  static inline int allocations = 0;
  static inline int live = 0;
  static inline int failAt = 0;   // 1-based allocation that fails, 0 none
  static inline int failed = 0;   // allocations refused so far
  static void* Allocate(size_t bytes) {
    ++allocations;
    if (allocations == failAt || bytes > kHeapLimit) {
      ++failed;
      return nullptr;
    }
    void* block = std::malloc(bytes);
    if (block) ++live;
    return block;
  }
  static void Release(void* block) {
    FUZZ_CHECK(block != nullptr);
    --live;
    std::free(block);
  }
};

struct FuzzStream {
  OutputStream base;  // the operation table; must stay first
  uint32_t failAt = 0;        // 1-based Write that fails, 0 none
  bool failOnward = false;    // every Write from failAt on fails
  int32_t flushResult = 1;
  uint32_t writes = 0;
  // Per operation.
  bool failedInOperation = false;
  int writesInOperation = 0;
  int flushesInOperation = 0;
  std::vector<uint8_t> copy;
};

FuzzStream& StreamOf(OutputStream* self) { return *reinterpret_cast<FuzzStream*>(self); }

int32_t PAGECOLOR_CALL StreamWrite(OutputStream* self, const uint8_t* data, int32_t length) {
  FuzzStream& s = StreamOf(self);
  FUZZ_CHECK(!s.failedInOperation && "Write after a failed Write in the same operation");
  FUZZ_CHECK(length > 0 && data != nullptr, length);
  // Read every byte, so a stale or short buffer shows under ASan (whose
  // memcpy checks the whole range at once).
  if (s.copy.size() < size_t(length)) s.copy.resize(size_t(length));
  std::memcpy(s.copy.data(), data, size_t(length));
  ++s.writes;
  ++s.writesInOperation;
  if (s.failAt && (s.writes == s.failAt || (s.failOnward && s.writes > s.failAt))) {
    s.failedInOperation = true;
    return 0;
  }
  return 1;
}

int32_t PAGECOLOR_CALL StreamFlush(OutputStream* self) {
  FuzzStream& s = StreamOf(self);
  ++s.flushesInOperation;
  return s.flushResult;
}

void HostOnly() { pagecolor_fuzz::Fail("the plug-in called one of the host's own operations"); }

const OutputStreamOps kStreamOps = {HostOnly, HostOnly, HostOnly, StreamWrite, StreamFlush};

enum class Phase { kNoDriver, kIdle, kJobOpen, kPageOpen };

// A field: usually small (-8 to 119, where the option tables live), now and
// then any int32.
int32_t Field(FuzzInput& in) {
  const uint8_t b = in.Byte();
  return (b & 0x80) ? in.I32() : int32_t(b) - 8;
}
int32_t Resolution(FuzzInput& in) {
  const uint8_t b = in.Byte();
  return (b & 0x80) ? in.I32() : (b & 1) ? 600 : 300;
}

struct Job {
  JobSettings settings{};
  bool bounded = true;        // small enough that StartJob must succeed
  int64_t pageBound = 0;      // host bytes a bounded page may have
  int64_t hostLineBytes = 0;  // planes x srcStride
};

// Largest page, in host bytes, that a bounded job of this input may have.
int64_t PageBound(const FuzzInput& in, uint8_t mode) {
  if ((mode & kLargeModeBits) == kLargeModeBits) return kBoundedPageBytes;
  return std::min(kBoundedPageBytes, kSmallPageBase + kSmallPagePerInputByte * int64_t(in.size()));
}

Job DrawSettings(FuzzInput& in) {
  Job job;
  JobSettings& s = job.settings;
  const uint8_t mode = in.Byte();
  job.bounded = (mode & 0x0F) != 0x0F;
  job.pageBound = PageBound(in, mode);
  s.printerLevel = Field(in);
  s.duplexMode = Field(in);
  s.orientation = Field(in);
  s.paperCode = Field(in);
  s.mediaType = Field(in);
  if (job.bounded) {
    s.widthPixels = 1 + in.U16() % 1024;
    s.heightLines = 1 + in.U16() % 600;
  } else {
    s.widthPixels = in.I32();
    s.heightLines = in.I32();
  }
  s.xResolution = Resolution(in);
  s.yResolution = Resolution(in);
  s.colorMode = Field(in);
  s.paperSource = Field(in);
  s.outputFace = Field(in);
  s.resolutionImprovement = Field(in);
  s.copies = Field(in);
  s.collate = in.Byte();
  s.tonerSave = in.Byte();
  s.rasterAttribute = in.Byte();
  const int64_t planes = PAGECOLOR_PLANES(s.colorMode);
  const auto lineBytes = [&] { return planes * int64_t{PAGECOLOR_SRC_STRIDE(s.colorMode, s.widthPixels)}; };
  job.hostLineBytes = lineBytes();
  if (job.bounded) {
    // Lines give way first, down to a band's worth, then the width.
    while (job.hostLineBytes * s.heightLines > job.pageBound && s.heightLines > 64) s.heightLines /= 2;
    while (job.hostLineBytes * s.heightLines > job.pageBound && s.widthPixels > 1) {
      s.widthPixels /= 2;
      job.hostLineBytes = lineBytes();
    }
    while (job.hostLineBytes * s.heightLines > job.pageBound && s.heightLines > 1) s.heightLines /= 2;
  }
  return job;
}

// A job name: null, empty, short, or past the header's 8049-byte limit; any
// bytes, in a block of exactly its size.
std::unique_ptr<char[]> DrawName(FuzzInput& in, bool* isNull) {
  const uint8_t kind = in.Byte();
  *isNull = kind == 0;
  if (kind == 0) return nullptr;
  const size_t want = kind == 1 ? 0 : kind < 250 ? kind : in.U16() % 9000;
  size_t got = 0;
  const uint8_t* bytes = in.Take(want, &got);
  std::unique_ptr<char[]> name(new char[got + 1]);
  if (got) std::memcpy(name.get(), bytes, got);
  name[got] = '\0';
  return name;
}

class Host {
 public:
  explicit Host(FuzzInput& in) : in_(in) {
    DriverFactory** slot = InitializeDriver(&factory_);
    FUZZ_CHECK(slot == &factory_ && factory_ != nullptr);
    stream_.base.ops = &kStreamOps;
  }

  void Run() {
    job_ = DrawSettings(in_);
    budget_ = std::min(kLineBudget, kSmallPagesPerInput * job_.pageBound);
    name_ = DrawName(in_, &nameIsNull_);
    Heap::failAt = in_.Byte() % 8 == 0 ? 1 + in_.Byte() % 6 : 0;
    const uint8_t failDraw = in_.Byte();
    stream_.failAt = failDraw < 160 ? 0 : 1 + in_.Byte() % 96;
    stream_.failOnward = failDraw & 1;
    stream_.flushResult = (failDraw & 6) == 6 ? 0 : 1;
    Create();
    for (int i = 0; i < kMaxOperations && !in_.empty(); ++i) Step(in_.Byte());
    Destroy();
  }

 private:
  void Begin() {
    stream_.failedInOperation = false;
    stream_.writesInOperation = 0;
    stream_.flushesInOperation = 0;
    allocationsBefore_ = Heap::allocations;
    failedBefore_ = Heap::failed;
  }
  bool WriteFailed() const { return stream_.failedInOperation; }
  bool AllocationFailed() const { return Heap::failed != failedBefore_; }
  void ExpectNothingWritten() const {
    FUZZ_CHECK(stream_.writesInOperation == 0, stream_.writesInOperation);
    FUZZ_CHECK(stream_.flushesInOperation == 0);
  }
  void ExpectNoAllocation() const { FUZZ_CHECK(Heap::allocations == allocationsBefore_); }

  void Create() {
    Begin();
    driver_ = factory_->ops->CreateDriver(factory_);
    ExpectNothingWritten();
    if (!driver_) {
      FUZZ_CHECK(AllocationFailed());
      phase_ = Phase::kNoDriver;
      return;
    }
    FUZZ_CHECK(Heap::live == 1, Heap::live);
    phase_ = Phase::kIdle;
  }

  void Destroy() {
    Begin();
    factory_->ops->DestroyDriver(factory_, driver_);
    ExpectNothingWritten();
    ExpectNoAllocation();
    FUZZ_CHECK(Heap::live == 0, Heap::live);
    driver_ = nullptr;
    phase_ = Phase::kNoDriver;
  }

  void StartJob() {
    Begin();
    const bool started = driver_->ops->StartJob(driver_, &stream_.base, name_.get(), &job_.settings);
    if (phase_ != Phase::kIdle) {
      FUZZ_CHECK(!started);
      ExpectNothingWritten();
      ExpectNoAllocation();
      return;
    }
    FUZZ_CHECK(stream_.flushesInOperation == 0);
    if (started) {
      FUZZ_CHECK(stream_.writesInOperation == 4, stream_.writesInOperation);
      FUZZ_CHECK(Heap::live >= 2 && Heap::live <= 3, Heap::live);
      phase_ = Phase::kJobOpen;
      return;
    }
    // Failed: a Write, an allocation or the settings; no buffer is held.
    FUZZ_CHECK(Heap::live == 1, Heap::live);
    if (!WriteFailed()) ExpectNothingWritten();
    if (job_.bounded && !WriteFailed() && !AllocationFailed())
      pagecolor_fuzz::Fail("StartJob refused a small job", job_.settings.widthPixels,
                           job_.settings.heightLines);
  }

  void EndJob(bool abort) {
    Begin();
    const bool ended = driver_->ops->EndJob(driver_, abort, &job_.settings);
    ExpectNoAllocation();
    if (abort) {
      FUZZ_CHECK(ended);
      ExpectNothingWritten();
      phase_ = Phase::kIdle;
    } else if (phase_ == Phase::kJobOpen) {
      const bool wrote = !WriteFailed();
      FUZZ_CHECK(stream_.flushesInOperation == (wrote ? 1 : 0));
      if (wrote) FUZZ_CHECK(stream_.writesInOperation == 2, stream_.writesInOperation);
      FUZZ_CHECK(ended == (wrote && stream_.flushResult != 0));
      phase_ = Phase::kIdle;
    } else {
      FUZZ_CHECK(!ended);
      ExpectNothingWritten();
    }
    if (phase_ == Phase::kIdle) FUZZ_CHECK(Heap::live == 1, Heap::live);
  }

  void StartPage() {
    Begin();
    const bool started = driver_->ops->StartPage(driver_);
    ExpectNothingWritten();
    ExpectNoAllocation();
    FUZZ_CHECK(started == (phase_ == Phase::kJobOpen));
    if (started) {
      phase_ = Phase::kPageOpen;
      lineCount_ = 0;
      pageFailed_ = false;
    }
  }

  void EndPage(bool abort) {
    if (!abort && phase_ == Phase::kPageOpen && !pageFailed_) {
      // A job that started has a line of at most kHeapLimit bytes.
      const int64_t blankBytes = (job_.settings.heightLines - int64_t(lineCount_)) * job_.hostLineBytes;
      if (budget_ < blankBytes) abort = true;  // too slow to finish; abandon it
      else budget_ -= blankBytes;
    }
    Begin();
    const bool ended = driver_->ops->EndPage(driver_, abort);
    ExpectNoAllocation();
    if (phase_ != Phase::kPageOpen) {
      FUZZ_CHECK(!ended);
      ExpectNothingWritten();
      return;
    }
    if (abort) {
      FUZZ_CHECK(ended);
      ExpectNothingWritten();
    } else if (!pageFailed_) {
      if (!ended) FUZZ_CHECK(WriteFailed());
      else FUZZ_CHECK(stream_.writesInOperation >= 1);
    }
    FUZZ_CHECK(stream_.flushesInOperation == 0);
    phase_ = Phase::kJobOpen;
  }

  int32_t DrawCount() {
    // Outside a page the settings may be new ones of any height while
    // lineCount_ is the last page's: counted in 64 bits, then clamped.
    const int64_t remaining = int64_t{job_.settings.heightLines} - lineCount_;
    const auto clamp = [](int64_t v) {
      return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    const uint8_t b = in_.Byte();
    switch (b & 7) {
      case 0: return clamp(remaining);
      case 1: return clamp(remaining / 2);
      case 2: return in_.Byte() % 70;
      case 3: return 1;
      case 4: return 0;
      case 5: return -1 - in_.Byte();
      case 6: return clamp(remaining + 1 + in_.Byte() % 3);
      default: return (b & 8) ? INT32_MAX : INT32_MIN;
    }
  }

  void WriteLines(bool withData) {
    const int32_t count = DrawCount();
    const bool legal = phase_ == Phase::kPageOpen && !pageFailed_ && count >= 0 &&
                       count <= job_.settings.heightLines - lineCount_;
    const int64_t bytes = legal ? int64_t(count) * job_.hostLineBytes : 0;
    if (bytes > budget_) return;
    budget_ -= bytes;
    // A refused call gets one byte: reading any of it is already wrong.
    std::unique_ptr<uint8_t[]> lines;
    if (withData) {
      const size_t size = legal && bytes > 0 ? size_t(bytes) : 1;
      lines.reset(new uint8_t[size]);
      size_t patternBytes = 0;
      const uint8_t* pattern = in_.Take(in_.Byte(), &patternBytes);
      pagecolor_fuzz::Repeat(lines.get(), size, pattern, patternBytes);
    }
    Begin();
    const bool taken = driver_->ops->WriteLines(driver_, lines.get(), count);
    ExpectNoAllocation();
    FUZZ_CHECK(stream_.flushesInOperation == 0);
    if (!legal) {
      FUZZ_CHECK(!taken, count);
      ExpectNothingWritten();
      return;
    }
    if (count == 0) {
      FUZZ_CHECK(taken);
      ExpectNothingWritten();
      return;
    }
    if (taken) {
      lineCount_ += count;
    } else {
      FUZZ_CHECK(WriteFailed());
      pageFailed_ = true;
    }
  }

  void Step(uint8_t op) {
    if (trace_)
      std::fprintf(stderr, "op %d phase %d lines %d writes %u live %d\n", op % 10, int(phase_),
                   lineCount_, stream_.writes, Heap::live);
    if (phase_ == Phase::kNoDriver) {
      if (op % 10 == 8) Create();
      return;
    }
    switch (op % 10) {
      case 0: StartJob(); break;
      case 1: EndJob(false); break;
      case 2: EndJob(true); break;
      case 3: StartPage(); break;
      case 4: EndPage(false); break;
      case 5: EndPage(true); break;
      case 6: WriteLines(false); break;
      case 7: WriteLines(true); break;
      case 8: Destroy(); Create(); break;
      case 9:
        // New settings for the next StartJob; a job open keeps its own.
        if (phase_ == Phase::kIdle) job_ = DrawSettings(in_);
        break;
    }
  }

  // PAGECOLOR_FUZZ_TRACE=1 prints every step, for reading a crash input.
  const bool trace_ = std::getenv("PAGECOLOR_FUZZ_TRACE") != nullptr;
  FuzzInput& in_;
  DriverFactory* factory_ = nullptr;
  FuzzStream stream_;
  PageDriver* driver_ = nullptr;
  Phase phase_ = Phase::kNoDriver;
  Job job_;
  std::unique_ptr<char[]> name_;
  bool nameIsNull_ = false;
  int32_t lineCount_ = 0;
  bool pageFailed_ = false;
  int64_t budget_ = kLineBudget;
  int allocationsBefore_ = 0;
  int failedBefore_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Heap::allocations = Heap::live = Heap::failAt = Heap::failed = 0;
  pagecolor::SetHeapHooksForTesting({Heap::Allocate, Heap::Release});
  FuzzInput in(data, size);
  Host(in).Run();
  pagecolor::SetHeapHooksForTesting({nullptr, nullptr});
  return 0;
}
