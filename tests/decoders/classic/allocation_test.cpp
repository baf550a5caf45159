// Replaces the global allocation functions of this test program to count live allocations and
// their bytes, and to make nothrow allocations fail on demand: the decoders must hold nothing after
// they return, on every way out, a failed allocation must stop the classic run, and the commands,
// with its message and exit code, and the search decoders must stay within their memory bound.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>

#include <malloc.h>

#include "decoders/classic/classic_decoders.h"
#include "decoders/classic/open_list.h"
#include "decoders/decoder_factory.h"
#include "code/gauss_channel.h"
#include "driver/command_line.h"
#include "driver/experiment.h"
#include "support.h"

namespace {

// Atomic: a sweep allocates from its worker threads and its coordinating thread at once.
std::atomic<long> live_allocations{0};
std::atomic<long> nothrow_budget{-1};  // successful nothrow allocations left; negative: unlimited
// Bytes held (as malloc_usable_size counts them) and the most held since peak_bytes was last set.
std::atomic<long> live_bytes{0};
std::atomic<long> peak_bytes{0};

void count_allocation(void* p) {
  ++live_allocations;
  const long now = live_bytes += static_cast<long>(malloc_usable_size(p));
  for (long peak = peak_bytes.load(); now > peak && !peak_bytes.compare_exchange_weak(peak, now);) continue;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    count_allocation(p);
    return p;
  }
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  for (long left = nothrow_budget.load(); left >= 0;) {
    if (left == 0) return nullptr;
    if (nothrow_budget.compare_exchange_weak(left, left - 1)) break;
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) count_allocation(p);
  return p;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  --live_allocations;
  live_bytes -= static_cast<long>(malloc_usable_size(p));
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace convsim {
namespace {

using testing::capture_file;
using testing::captured_output;
using testing::classic_taps;
using testing::noiseless;

struct budget_guard {
  explicit budget_guard(long budget) { nothrow_budget = budget; }
  ~budget_guard() { nothrow_budget = -1; }
};

info_vector some_bits() {
  info_vector info{};
  for (int i = 0; i < info_bits_per_frame; ++i) info[i] = (i * 37 / 5) % 2;
  return info;
}

// A search decoder that reaches its node limit frame after frame holds no more than
// decoder_memory_bound says, counted as the allocator hands out its blocks, growth included. At -1 dB
// every search of this K = 32 code reaches a limit of 20000; frames of different noise fill
// different buckets of the bucket stack.
TEST(Allocation, SearchesStayWithinTheirMemoryBound) {
  decoder_setting setting{{convolutional_code::from_octal("21262405517,34217103047"), 100, 20000}, -1.0};
  const frame_shape shape = setting.shape();
  const auto sigma = static_cast<float>(noise_sigma(setting.ebn0_db, shape.rate()));
  for (const char* name : {"stack", "stack-bucket", "ml-sequential", "fano"}) {
    const decoder_memory bound = testing::memory_for(name, decoder_tier::fast, setting);
    peak_bytes = live_bytes.load();
    const long before = live_bytes;
    {
      const auto decoder = testing::decoder_for(name, decoder_tier::fast, setting);
      std::vector<std::uint8_t> info(shape.info_bits);
      std::vector<float> received(shape.values());
      std::vector<std::uint8_t> bits(shape.info_bits);
      const stop_request never{false};
      int erasures = 0;
      for (std::uint64_t i = 0; i < 12; ++i) {
        transmit_frame(setting.code, {3, 0, i}, sigma, info, received);
        decode_outcome outcome;
        decoder->decode(received, bits, std::span(&outcome, 1), never);
        erasures += outcome.reached_limit;
      }
      EXPECT_GE(erasures, 10) << name;
    }
    const long used = peak_bytes - before;
    EXPECT_LE(used, static_cast<long>(bound.node_bytes + bound.frame_bytes)) << name;
    EXPECT_GT(used, 0) << name;
  }
}

TEST(Allocation, DecodersReleaseEveryNode) {
  const received_vector received = noiseless(classic_taps, some_bits());
  for (decoder_fn decode : {viterbi_decode, stack1_decode, stack2_decode, stack3_decode}) {
    info_vector decoded{};
    int node_count = 0;
    const long before = live_allocations;
    decode(received, classic_taps, decoded, node_count);
    EXPECT_EQ(live_allocations, before);
    EXPECT_GT(node_count, 0);
  }
}

TEST(Allocation, FailureReleasesEverythingAndNamesTheNode) {
  const received_vector received = noiseless(classic_taps, some_bits());
  const struct {
    long budget;
    const char* message;
  } cases[] = {{0, "memory allocation error(root_open)"},
               {1, "memory allocation error(open node)"},
               {50, "memory allocation error(open node)"},
               {5000, "memory allocation error(open node)"}};
  for (const auto& c : cases)
    for (decoder_fn decode : {viterbi_decode, stack2_decode}) {
      SCOPED_TRACE(c.budget);
      info_vector decoded{};
      int node_count = 0;
      const long before = live_allocations;
      try {
        budget_guard guard(c.budget);
        decode(received, classic_taps, decoded, node_count);
        ADD_FAILURE() << "no allocation failure";
      } catch (const node_allocation_error& failure) {
        EXPECT_STREQ(failure.what(), c.message);
      }
      EXPECT_EQ(live_allocations, before);
    }
}

TEST(Allocation, ClassicRunStopsWithTheMessageAndStatusOne) {
  const std::string taps = ::testing::TempDir() + "alloc_taps.txt";
  std::ofstream(taps) << "1 1 1 1 0 0 1\n1 0 1 1 0 1 1\n";
  classic_setup setup;
  setup.tap_path = taps;
  setup.clock = [] { return std::int64_t{42}; };
  auto out = capture_file();
  int status = 0;
  {
    budget_guard guard(100);
    status = run_classic(setup, out.get());
  }
  EXPECT_EQ(status, 1);
  const std::string report = testing::contents(out.get());
  EXPECT_NE(report.find("(1)\nBit Error Rate After AWGN Channel:"), std::string::npos);
  EXPECT_TRUE(report.ends_with("memory allocation error(open node)\n")) << report;
  EXPECT_EQ(report.find("Viterbi decoding:"), std::string::npos);
}

// A node that cannot be allocated ends a command with EX_OSERR (71) and the decoder's message on
// one line, whether a campaign's worker thread or the decode command itself runs the search.
TEST(Allocation, CommandsExitWithOsErrorAndTheMessage) {
  const std::string frame = ::testing::TempDir() + "alloc_frame.txt";
  {
    std::ofstream out(frame);
    for (int i = 0; i < code_bits_per_frame; ++i) out << "1.0 ";
  }
  const std::vector<std::vector<std::string>> commands{
      {"convsim", "sweep", "--engine", "reference", "--decoders", "viterbi,stack2", "--max-frames", "1", "--threads",
       "1"},
      {"convsim", "decode", "--engine", "reference", "--decoders", "stack2", frame},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[1]);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    const auto in = capture_file();
    captured_output out;
    captured_output err;
    int status = 0;
    {
      budget_guard guard(300);
      status = run_command_line(static_cast<int>(argv.size()), argv.data(), in.get(), out.file(), err.file());
    }
    EXPECT_EQ(status, 71);
    EXPECT_EQ(err.text(), "convsim: memory allocation error(open node)\n");
  }
}

}  // namespace
}  // namespace convsim
