#include "image/png/PngCodecPieces.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>
#include <system_error>

#include "core/Exceptions.h"

namespace tramelka::png {

namespace {

constexpr std::size_t kWindow = 32 * 1024;  // deflate's reach back, and so a piece's dictionary
constexpr unsigned kMaxThreads = 4;

// RFC 1950's header for a 32 KiB window, naming the level's class as zlib does.
std::array<std::uint8_t, 2> ZlibHeader(int level, int strategy) {
  const unsigned flevel = strategy >= Z_HUFFMAN_ONLY || level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (flevel << 6);
  header += 31 - header % 31;
  return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
}

// Pieces in flight: one for each thread, the one being filled, and one compressed and
// waiting for those before it.
std::size_t SlotsFor(unsigned threads) { return std::size_t{threads} + 2; }

}  // namespace

// A raw deflate state, reset for each piece.
class PieceDeflate::Deflater {
 public:
  Deflater(int level, int strategy) {
    if (deflateInit2(&z_, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw EOutOfMemory(msg::kOutOfMemory);
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses the slot's input into its output, after `lead` bytes already there.
  void Compress(Slot& slot, std::size_t lead) {
    if (deflateReset(&z_) != Z_OK) throw EOutOfMemory(msg::kOutOfMemory);
    if (!slot.dictionary.empty() &&
        deflateSetDictionary(&z_, slot.dictionary.data(), static_cast<uInt>(slot.dictionary.size())) != Z_OK)
      throw EOutOfMemory(msg::kOutOfMemory);
    // Room for the bound of the piece, its flush and the checksum after it; grown if short.
    slot.out.resize(lead + deflateBound(&z_, static_cast<uLong>(slot.in.size())) + 16);
    z_.next_in = slot.in.data();
    z_.avail_in = static_cast<uInt>(slot.in.size());
    std::size_t done = lead;
    for (;;) {
      z_.next_out = slot.out.data() + done;
      z_.avail_out = static_cast<uInt>(slot.out.size() - done);
      const int result = deflate(&z_, slot.last ? Z_FINISH : Z_SYNC_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) throw EOutOfMemory(msg::kOutOfMemory);
      done = slot.out.size() - z_.avail_out;
      if (slot.last ? result == Z_STREAM_END : z_.avail_out != 0) break;
      slot.out.resize(slot.out.size() * 2);
    }
    slot.out.resize(done);
    slot.adler = static_cast<std::uint32_t>(adler32(1, slot.in.data(), static_cast<uInt>(slot.in.size())));
  }

 private:
  z_stream z_{};
};

unsigned PieceDeflate::DefaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(cores, kMaxThreads);
}

std::uint64_t PieceDeflate::MostMemory() {
  constexpr std::uint64_t kDeflateState = 512 * 1024;  // zlib's at memLevel 8 is about 270 KiB
  return SlotsFor(kMaxThreads) * (2 * kPieceSize + kWindow + 1024) + kMaxThreads * kDeflateState + kWindow;
}

PieceDeflate::PieceDeflate(int level, int strategy, unsigned threads, Emit emit)
    : level_(level), strategy_(strategy), emit_(std::move(emit)), slots_(SlotsFor(threads)) {
  tail_.reserve(kWindow);
  for (Slot& s : slots_) s.in.reserve(kPieceSize);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads, the same stream
    }
  }
  if (threads_.empty()) inline_ = std::make_unique<Deflater>(level_, strategy_);
}

PieceDeflate::~PieceDeflate() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void PieceDeflate::Write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    Slot& slot = slots_[filling_ % slots_.size()];
    const std::size_t n = std::min(kPieceSize - slot.in.size(), data.size());
    slot.in.insert(slot.in.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    data = data.subspan(n);
    if (slot.in.size() == kPieceSize) Submit(false);
  }
}

void PieceDeflate::Finish() {
  if (finished_) return;
  finished_ = true;
  Submit(true);
  while (emitted_ < filling_) EmitOldest();
}

void PieceDeflate::Submit(bool last) {
  Slot& slot = slots_[filling_ % slots_.size()];
  slot.dictionary = tail_;
  slot.last = last;
  // The window the next piece starts with: the end of this one, with the end of the one
  // before where this one is shorter than a window.
  if (slot.in.size() >= kWindow) {
    tail_.assign(slot.in.end() - kWindow, slot.in.end());
  } else {
    tail_.insert(tail_.end(), slot.in.begin(), slot.in.end());
    if (tail_.size() > kWindow) tail_.erase(tail_.begin(), tail_.end() - kWindow);
  }
  const std::size_t lead = filling_ == 0 ? 2 : 0;
  if (inline_) {
    inline_->Compress(slot, lead);
    slot.state = State::Done;
  } else {
    std::lock_guard lock(mutex_);
    slot.state = State::Ready;
  }
  ready_.notify_one();
  ++filling_;
  // The next slot is free once the piece it held is emitted, in order.
  if (!last)
    while (filling_ >= emitted_ + slots_.size()) EmitOldest();
}

void PieceDeflate::EmitOldest() {
  Slot& slot = slots_[emitted_ % slots_.size()];
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return slot.state == State::Done; });
  }
  if (slot.error) std::rethrow_exception(slot.error);
  adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, slot.adler, static_cast<z_off_t>(slot.in.size())));
  if (emitted_ == 0) {
    const auto header = ZlibHeader(level_, strategy_);
    std::copy(header.begin(), header.end(), slot.out.begin());
  }
  if (slot.last)
    for (int shift = 24; shift >= 0; shift -= 8) slot.out.push_back(static_cast<std::uint8_t>(adler_ >> shift));
  emit_(slot.out);
  slot.in.clear();
  slot.out.clear();
  slot.state = State::Free;
  ++emitted_;
}

void PieceDeflate::Work() {
  std::unique_ptr<Deflater> deflater;
  std::exception_ptr setup;
  try {
    deflater = std::make_unique<Deflater>(level_, strategy_);
  } catch (...) {
    setup = std::current_exception();
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return stop_ || slots_[nextToTake_ % slots_.size()].state == State::Ready; });
    if (stop_) return;
    const std::size_t piece = nextToTake_++;
    Slot& slot = slots_[piece % slots_.size()];
    slot.state = State::Working;
    lock.unlock();
    try {
      if (setup) std::rethrow_exception(setup);
      deflater->Compress(slot, piece == 0 ? 2 : 0);
    } catch (const std::bad_alloc&) {
      slot.error = std::make_exception_ptr(EOutOfMemory(msg::kOutOfMemory));
    } catch (...) {
      slot.error = std::current_exception();
    }
    lock.lock();
    slot.state = State::Done;
    done_.notify_all();
  }
}

}  // namespace tramelka::png
