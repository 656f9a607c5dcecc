#pragma once
// One zlib stream made of pieces compressed side by side: the data is cut into pieces of a
// fixed size, each is deflated on its own (primed with the 32 KiB before it, so that a
// match may reach back across the cut as in one stream), ended on a byte boundary with an
// empty stored block, and the pieces are laid end to end behind one zlib header, the last
// ended as the stream's end, followed by the Adler-32 of the whole (combined from the
// pieces'). What comes out depends only on the data and the level: the cut is at fixed
// offsets, and the number of threads changes only how many pieces are compressed at once.
//
// Memory is bounded: a few pieces in flight (input and output each), and a deflate state
// a thread. The threads live as long as the object and take the signal mask of the thread
// that makes it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tramelka::png {

class PieceDeflate {
 public:
  static constexpr std::size_t kPieceSize = 512 * 1024;

  // `emit` takes the compressed stream in order, a piece at a time (the zlib header with
  // the first, the checksum with the last); it is called on the thread that calls Write
  // and Finish, and what it raises comes out of them. `threads` is how many pieces are
  // compressed at once (0: each on the calling thread as it is cut).
  using Emit = std::function<void(std::span<const std::uint8_t>)>;
  PieceDeflate(int level, int strategy, unsigned threads, Emit emit);
  ~PieceDeflate();
  PieceDeflate(const PieceDeflate&) = delete;
  PieceDeflate& operator=(const PieceDeflate&) = delete;

  void Write(std::span<const std::uint8_t> data);
  // Ends the stream: compresses what is left as the last piece and emits everything.
  void Finish();

  // The threads to use on this machine: its cores, up to a few.
  static unsigned DefaultThreads();
  // About the most memory it holds, with as many threads as it ever takes: the pieces in
  // flight, their output, and a deflate state a thread. It does not depend on the machine.
  static std::uint64_t MostMemory();

 private:
  enum class State { Free, Ready, Working, Done };
  struct Slot {
    std::vector<std::uint8_t> in, dictionary, out;
    std::uint32_t adler = 1;
    bool last = false;
    State state = State::Free;
    std::exception_ptr error;
  };
  class Deflater;

  void Submit(bool last);
  void EmitOldest();
  void Work();

  const int level_, strategy_;
  const Emit emit_;
  std::vector<Slot> slots_;
  std::size_t filling_ = 0;     // the slot being filled (sequence number)
  std::size_t emitted_ = 0;     // pieces emitted so far
  std::size_t nextToTake_ = 0;  // the next piece a thread takes
  std::vector<std::uint8_t> tail_;  // the last 32 KiB of the data so far
  std::uint32_t adler_ = 1;
  bool finished_ = false;
  std::unique_ptr<Deflater> inline_;  // where there are no threads

  std::mutex mutex_;
  std::condition_variable ready_, done_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tramelka::png
