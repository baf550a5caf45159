// The sequential decoders on frames of the campaign channel: every decoder returns the sent bits of
// a noiseless frame for codes up to K = 64; ml-sequential returns exactly the Viterbi decoder's
// path; stack and Fano agree; the stack decoder's effort behaves as sequential decoding theory says
// on either side of the cutoff rate; the effort bound makes an erasure; the decoders of one metric
// family agree on frames with huge received values.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "code/convolutional_code.h"
#include "code/gauss_channel.h"
#include "code/receiver_channel.h"
#include "decoders/metrics/fano_metric.h"
#include "decoders/metrics/ml_cost.h"
#include "decoders/sequential/bucket_stack_decoder.h"
#include "decoders/sequential/fano_decoder.h"
#include "decoders/sequential/ml_sequential_decoder.h"
#include "decoders/sequential/stack_decoder.h"
#include "decoders/decoder_factory.h"
#include "support.h"
#include "decoders/viterbi/array_viterbi.h"

namespace convsim {
namespace {

struct frame {
  std::vector<std::uint8_t> info;
  std::vector<float> received;
};

frame make_frame(const convolutional_code& code, const frame_shape& shape, double ebn0_db, std::uint64_t seed,
                 std::uint64_t index, bool noiseless = false) {
  frame f{std::vector<std::uint8_t>(shape.info_bits), std::vector<float>(shape.values())};
  const auto sigma = static_cast<float>(noiseless ? 0.0 : noise_sigma(ebn0_db, shape.rate()));
  transmit_frame(code, {seed, 0, index}, sigma, f.info, f.received);
  return f;
}

frame_shape shape_of(const convolutional_code& code, std::size_t info_bits) {
  return frame_shape{code.n(), code.memory(), info_bits};
}

double es_n0_of(double ebn0_db, const frame_shape& shape) { return shape.rate() * std::pow(10.0, ebn0_db / 10.0); }

// Decodes one frame; returns the bits and fills `outcome`.
std::vector<std::uint8_t> run(frame_decoder& decoder, const std::vector<float>& received, decode_outcome& outcome) {
  std::vector<std::uint8_t> bits(decoder.shape().info_bits);
  const stop_request stop{false};
  EXPECT_EQ(decoder.decode(received, bits, std::span(&outcome, 1), stop), 1U);
  return bits;
}

enum class kind { stack, bucket, fano, ml };

std::unique_ptr<frame_decoder> make_decoder(kind k, const convolutional_code& code, const frame_shape& shape,
                                            const receiver_channel& channel, std::int64_t limit) {
  const fano_metric metric(channel, fano_metric::default_bias(code.n()));
  switch (k) {
    case kind::stack:
      return std::make_unique<stack_decoder>(code, shape, metric, limit);
    case kind::bucket:
      return std::make_unique<bucket_stack_decoder>(code, shape, metric, bucket_stack_decoder::default_bucket_width,
                                                    limit);
    case kind::fano:
      return std::make_unique<fano_decoder>(code, shape, metric, fano_decoder::default_delta, limit);
    case kind::ml:
      break;
  }
  return std::make_unique<ml_sequential_decoder>(code, shape, channel, limit);
}

TEST(SequentialDecoders, NoiselessFramesComeBackForCodesUpToK64) {
  const char* const codes[] = {"7,5", "171,133", "7,7,5", "21262405517,34217103047",
                               "1715260325734002717533,1362272161104473555465"};  // K 3, 7, 3, 32, 64
  const kind kinds[] = {kind::stack, kind::bucket, kind::fano, kind::ml};
  for (const char* generators : codes) {
    const convolutional_code code = convolutional_code::from_octal(generators);
    const frame_shape shape = shape_of(code, 80);
    for (const receiver_channel& channel :
         {receiver_channel::soft(1.0), receiver_channel::hard(1.0), receiver_channel::quantized(8, 1.0)})
      for (const kind k : kinds) {
        const auto decoder = make_decoder(k, code, shape, channel, 100000);
        for (std::uint64_t i = 0; i < 3; ++i) {
          const frame f = make_frame(code, shape, 0.0, 11, i, true);
          decode_outcome outcome;
          EXPECT_EQ(run(*decoder, f.received, outcome), f.info)
              << generators << " decoder " << static_cast<int>(k) << " levels " << channel.levels();
          EXPECT_FALSE(outcome.reached_limit);
          // A clean frame is decoded without a single step back.
          if (k != kind::ml) {
            EXPECT_EQ(outcome.computations, static_cast<std::int64_t>(shape.steps()));
          }
        }
      }
  }
}

// The Viterbi decoder with the integer ML cost, on equal metrics keeping the smaller parent state.
std::vector<std::uint8_t> reference_viterbi(const convolutional_code& code, const frame_shape& shape,
                                            const ml_cost& cost, const std::vector<float>& received) {
  const std::size_t states = std::size_t{1} << code.memory();
  const std::int64_t unreached = INT64_MAX;
  std::vector<std::int64_t> metric(states, unreached);
  metric[0] = 0;
  std::vector<std::vector<std::uint32_t>> parent(shape.steps(), std::vector<std::uint32_t>(states));
  std::vector<std::int64_t> next(states);
  std::vector<std::int64_t> branch(std::size_t{1} << code.n());
  for (std::size_t t = 0; t < shape.steps(); ++t) {
    for (unsigned o = 0; o < branch.size(); ++o) {
      branch[o] = 0;
      for (int j = 0; j < code.n(); ++j)
        branch[o] += cost.level_cost(cost.channel().level(received[code.n() * t + j]), (o >> j) & 1U);
    }
    std::fill(next.begin(), next.end(), unreached);
    for (std::size_t s = 0; s < states; ++s) {
      if (metric[s] == unreached) continue;
      for (int u = 0; u <= (t < shape.info_bits ? 1 : 0); ++u) {
        const std::uint64_t child = code.next_state(s, u);
        const std::int64_t candidate = metric[s] + branch[code.branch_output(s, u)];
        if (candidate < next[child]) {
          next[child] = candidate;
          parent[t][child] = static_cast<std::uint32_t>(s);
        }
      }
    }
    metric.swap(next);
  }
  std::vector<std::uint8_t> bits(shape.info_bits);
  std::uint64_t state = 0;
  for (std::size_t t = shape.steps(); t-- > 0;) {
    if (t < shape.info_bits) bits[t] = static_cast<std::uint8_t>(state & 1U);
    state = parent[t][state];
  }
  return bits;
}

// ml-sequential must never differ from Viterbi decoding: the failure bound is zero frames, over
// 1200 frames each with soft values, 8 levels and hard decisions.
TEST(MlSequential, ReturnsTheViterbiPathOnEveryFrame) {
  const char* const codes[] = {"7,5", "35,23", "171,133", "753,561"};  // K 3, 5, 7, 9
  int frames = 0;
  int errors = 0;  // frames where Viterbi itself is wrong: the comparison is not trivial
  for (const char* generators : codes) {
    const convolutional_code code = convolutional_code::from_octal(generators);
    const frame_shape shape = shape_of(code, 60);
    ml_sequential_decoder soft(code, shape, receiver_channel::soft(1.0), 0);
    for (const double ebn0 : {2.0, 4.0, 6.0}) {
      array_viterbi viterbi(
          code, shape.info_bits,
          make_metric_constants(ebn0, static_cast<int>(shape.info_bits), static_cast<int>(shape.values())));
      const receiver_channel q8 = receiver_channel::quantized(8, es_n0_of(ebn0, shape));
      const receiver_channel hard = receiver_channel::hard(es_n0_of(ebn0, shape));
      ml_sequential_decoder quantized(code, shape, q8, 0);
      ml_sequential_decoder hard_decoder(code, shape, hard, 0);
      for (std::uint64_t i = 0; i < 100; ++i) {
        const frame f = make_frame(code, shape, ebn0, 23, i);
        decode_outcome outcome;
        const std::vector<std::uint8_t> expected = run(viterbi, f.received, outcome);
        const std::vector<std::uint8_t> got = run(soft, f.received, outcome);
        ASSERT_EQ(got, expected) << generators << " at " << ebn0 << " dB, frame " << i;
        errors += got != f.info;
        ++frames;
        ASSERT_EQ(run(quantized, f.received, outcome), reference_viterbi(code, shape, ml_cost(q8), f.received))
            << generators << " 8 levels at " << ebn0 << " dB, frame " << i;
        ASSERT_EQ(run(hard_decoder, f.received, outcome), reference_viterbi(code, shape, ml_cost(hard), f.received))
            << generators << " hard at " << ebn0 << " dB, frame " << i;
      }
    }
  }
  EXPECT_EQ(frames, 1200);
  EXPECT_GT(errors, 20);
}

TEST(SequentialDecoders, StackFanoAndBucketStackAgreeAtFourDecibels) {
  // The K = 32 code of 0xF2D05351, 0xE4613C47 (newest input in bit 0), 100-bit frames at 4 dB.
  const convolutional_code code = convolutional_code::from_octal("21262405517,34217103047");
  const frame_shape shape = shape_of(code, 100);
  const receiver_channel channel = receiver_channel::soft(es_n0_of(4.0, shape));
  const auto stack = make_decoder(kind::stack, code, shape, channel, 200000);
  const auto fano = make_decoder(kind::fano, code, shape, channel, 2000000);
  const auto bucket = make_decoder(kind::bucket, code, shape, channel, 200000);
  int fano_agrees = 0;
  int bucket_agrees = 0;
  constexpr int frames = 300;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const frame f = make_frame(code, shape, 4.0, 31, i);
    decode_outcome outcome;
    const std::vector<std::uint8_t> reference = run(*stack, f.received, outcome);
    fano_agrees += run(*fano, f.received, outcome) == reference;
    bucket_agrees += run(*bucket, f.received, outcome) == reference;
  }
  // The searches find the same path unless one takes a rare wrong turn: measured 300 of 300 for
  // both here; at least 294 (2 %) leaves room for other seeds and rounding.
  EXPECT_GE(fano_agrees, 294);
  EXPECT_GE(bucket_agrees, 294);
}

// Mean computations per information bit of the stack decoder over `frames` frames.
double stack_effort(const convolutional_code& code, const frame_shape& shape, double ebn0, int frames) {
  const auto stack = make_decoder(kind::stack, code, shape, receiver_channel::soft(es_n0_of(ebn0, shape)), 20000);
  std::int64_t computations = 0;
  for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(frames); ++i) {
    decode_outcome outcome;
    run(*stack, make_frame(code, shape, ebn0, 41, i).received, outcome);
    computations += outcome.computations;
  }
  return static_cast<double>(computations) / (static_cast<double>(frames) * static_cast<double>(shape.info_bits));
}

TEST(StackDecoder, EffortRisesSteeplyTowardsTheCutoffRate) {
  // Rate 1/2 with soft decisions reaches R = R0 at Eb/N0 = 2.46 dB; the 31 tail steps of these
  // 100-bit frames lower Es/N0 by a further 1.2 dB, so the frame meets the cutoff near 3.6 dB.
  // Above it the mean effort stays near its floor, one computation per trellis step (1.31 per
  // information bit); below it, it climbs steeply. Measured on 200 frames: 1.33 at 6 dB, 2.64 at
  // 4 dB, 13.7 at 2.5 dB, 84 at 1.5 dB (searches capped at 20000); the bounds leave about a factor
  // two on each ratio.
  const convolutional_code code = convolutional_code::from_octal("21262405517,34217103047");
  const frame_shape shape = shape_of(code, 100);
  const double floor = static_cast<double>(shape.steps()) / static_cast<double>(shape.info_bits);
  const double at6 = stack_effort(code, shape, 6.0, 200);
  const double at4 = stack_effort(code, shape, 4.0, 200);
  const double at25 = stack_effort(code, shape, 2.5, 200);
  const double at15 = stack_effort(code, shape, 1.5, 200);
  EXPECT_LT(at6, 1.1 * floor);
  EXPECT_LT(at4, 2.5 * floor);
  EXPECT_GT(at25, 3.0 * at4);
  EXPECT_GT(at15, 3.0 * at25);
}

TEST(SequentialDecoders, ReachingTheBoundMakesAnErasure) {
  // At -1 dB no search of this code finishes within 500 computations.
  const convolutional_code code = convolutional_code::from_octal("21262405517,34217103047");
  const frame_shape shape = shape_of(code, 100);
  const receiver_channel channel = receiver_channel::soft(es_n0_of(-1.0, shape));
  for (const kind k : {kind::stack, kind::bucket, kind::fano, kind::ml}) {
    const auto decoder = make_decoder(k, code, shape, channel, 500);
    decode_outcome outcome;
    const std::vector<std::uint8_t> bits = run(*decoder, make_frame(code, shape, -1.0, 5, 0).received, outcome);
    EXPECT_TRUE(outcome.reached_limit) << static_cast<int>(k);
    EXPECT_EQ(outcome.computations, 500) << static_cast<int>(k);
    for (const std::uint8_t b : bits) EXPECT_LE(b, 1);
  }
}

TEST(SequentialDecoders, RejectWhatTheyCannotDecode) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  const fano_metric soft(receiver_channel::soft(1.0), 0.5);
  const frame_shape wrong_memory{2, 5, 100};
  const frame_shape no_bits{2, 6, 0};
  for (const frame_shape& shape : {wrong_memory, no_bits}) {
    EXPECT_THROW(stack_decoder(code, shape, soft, 0), std::invalid_argument);
    EXPECT_THROW(bucket_stack_decoder(code, shape, soft, 1.0, 0), std::invalid_argument);
    EXPECT_THROW(fano_decoder(code, shape, soft, 4.0, 0), std::invalid_argument);
    EXPECT_THROW(ml_sequential_decoder(code, shape, receiver_channel::soft(1.0), 0), std::invalid_argument);
  }
  const frame_shape good = shape_of(code, 100);
  for (const double delta : {0.0, -1.0, std::nan(""), 1e9})
    EXPECT_THROW(fano_decoder(code, good, soft, delta, 0), std::invalid_argument) << delta;
  // One unit of the quantised metric is 1/16 bit.
  EXPECT_THROW(fano_decoder(code, good, fano_metric(receiver_channel::hard(1.0), 0.5), 0.01, 0), std::invalid_argument);
  EXPECT_THROW(bucket_stack_decoder(code, good, soft, 0.0, 0), std::invalid_argument);
}

// Every search decoder through the factory at the ends of each setting's range: noiseless frames come
// back exactly, and a noisy frame that no search finishes ends at the node limit as an erasure (Fano
// counting its threshold lowerings, which a bias near 1 makes many).
TEST(SequentialDecoders, DecodeAtTheEndsOfEverySettingsRange) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  struct row {
    const char* what;
    channel_setting channel;
    std::optional<double> bias;
    std::optional<double> delta;
  };
  const channel_setting soft{};
  const auto quantized = [](double step) { return channel_setting{channel_kind::quantized, 8, step, std::nullopt}; };
  const auto bsc = [](double p) { return channel_setting{channel_kind::hard, 0, std::nullopt, p}; };
  const row rows[] = {
      {"bias 0", soft, bias_range.lowest, std::nullopt},
      {"bias 0.999", soft, 0.999, std::nullopt},
      {"bias 0.999, 8 levels", quantized(0.5), 0.999, std::nullopt},
      {"bias 0.999, bsc", bsc(0.01), 0.999, std::nullopt},
      {"step 1e-37", quantized(quant_step_range.lowest), std::nullopt, std::nullopt},
      {"step 1000", quantized(quant_step_range.highest), std::nullopt, std::nullopt},
      {"crossover 4.9e-324", bsc(4.9e-324), std::nullopt, std::nullopt},
      // A BSC this bad gives a correct bit 0.031 bit of the Fano metric before the bias: only a bias
      // below that lets the correct path rise. The bucket stack, which orders paths only to within a
      // bucket of one bit, takes the newest of a bucket first here and is not asked to decode.
      {"crossover 0.489, bias 0", bsc(crossover_range.highest), 0.0, std::nullopt},
      {"delta 1/16", soft, std::nullopt, fano_delta_range.lowest},
      {"delta 1e5", soft, std::nullopt, fano_delta_range.highest},
      {"delta 1/16, bias 0.999", soft, 0.999, fano_delta_range.lowest},
  };
  for (const row& r : rows) {
    for (const char* name : {"stack", "stack-bucket", "fano", "ml-sequential", "viterbi"}) {
      if (r.channel.crossover == crossover_range.highest && std::string_view(name) == "stack-bucket") continue;
      decoder_setting setting{{code, 100, 100000, r.channel, r.bias, r.delta}, 4.0};
      ASSERT_EQ(testing::unsupported_for(name, decoder_tier::fast, setting), std::nullopt) << r.what;
      const frame_shape shape = setting.shape();
      const auto decoder = testing::decoder_for(name, decoder_tier::fast, setting);
      for (std::uint64_t i = 0; i < 3; ++i) {
        frame f = make_frame(code, shape, 0.0, 13, i, true);
        setting.receiver().deliver(f.received, f.received);
        decode_outcome outcome;
        EXPECT_EQ(run(*decoder, f.received, outcome), f.info) << r.what << ", " << name << ", frame " << i;
        EXPECT_FALSE(outcome.reached_limit) << r.what << ", " << name;
      }
      if (std::string_view(name) == "viterbi") continue;
      setting.node_limit = 10;
      const auto bounded = testing::decoder_for(name, decoder_tier::fast, setting);
      frame f = make_frame(code, shape, -3.0, 13, 7);
      setting.receiver().deliver(f.received, f.received);
      decode_outcome outcome;
      run(*bounded, f.received, outcome);
      EXPECT_TRUE(outcome.reached_limit) << r.what << ", " << name;
      EXPECT_EQ(outcome.computations, 10) << r.what << ", " << name;
    }
  }
}

// Frames of 1.0 but for a pair of huge values v (up to the top of the accepted range) somewhere.
// The decoders of one metric family agree: stack, stack-bucket, Fano and stack1 on the Fano metric,
// Viterbi and ml-sequential on the correlation. A pair +v, -v at step 0 costs both branches of the
// root alike, so the all-zero path, which agrees with every 1.0, is the answer of both families; so
// it is for a pair +v, +v in the tail, which only that path's last branch agrees with. Mid-frame a
// pair +v, -v leads either family off that path to dodge its cost, and the Fano decoder, which
// takes the first path that stays above its threshold rather than the best one, may end its detour
// elsewhere (as it does here): there the best-first searches agree. No search dives to all ones,
// whose code bits disagree with the 1.0 values throughout. (A pair +v, -v in the tail costs every
// complete path alike, but only once it is complete: a stack search first takes every path within
// that cost of the best, and meets its node limit. stack2's metric falls along every path of these
// frames, so its search exhausts the node limit whatever the pair.)
TEST(SequentialDecoders, MetricFamiliesAgreeOnHugeReceivedValues) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  const decoder_setting setting{{code, 100, 1000000}, 5.0};
  const frame_shape shape = setting.shape();
  const char* const fano_family[] = {"stack", "stack-bucket", "fano", "stack1"};
  const char* const ml_family[] = {"viterbi", "ml-sequential"};
  struct row {
    std::size_t first;   // the pair's first value, +v
    float second_sign;   // the second value is second_sign * v
    bool zeros;          // the all-zero path is the answer of both families
    bool fano_agrees;    // the Fano decoder takes the best-first searches' path
  };
  const row rows[] = {
      {0, -1.0f, true, true}, {100, -1.0f, false, false}, {shape.values() - 2, 1.0f, true, true}};
  const std::vector<std::uint8_t> zeros(shape.info_bits, 0);
  const std::vector<std::uint8_t> ones(shape.info_bits, 1);
  for (const float v : {1e2f, 1e3f, 1e5f, 1e8f, 1e9f, static_cast<float>(received_range.highest)}) {
    for (const row& r : rows) {
      std::vector<float> received(shape.values(), 1.0f);
      received[r.first] = v;
      received[r.first + 1] = r.second_sign * v;
      const auto decode = [&](const char* name) {
        decode_outcome outcome;
        const std::vector<std::uint8_t> bits =
            run(*testing::decoder_for(name, decoder_tier::fast, setting), received, outcome);
        EXPECT_FALSE(outcome.reached_limit) << name << ", v = " << v << " at " << r.first;
        EXPECT_NE(bits, ones) << name << ", v = " << v << " at " << r.first;
        return bits;
      };
      for (const auto& family : {std::span<const char* const>(fano_family), std::span<const char* const>(ml_family)}) {
        const std::vector<std::uint8_t> first = decode(family[0]);
        if (r.zeros) {
          EXPECT_EQ(first, zeros) << family[0] << ", v = " << v << " at " << r.first;
        }
        for (const char* name : family.subspan(1)) {
          const std::vector<std::uint8_t> bits = decode(name);
          if (std::string_view(name) != "fano" || r.fano_agrees) {
            EXPECT_EQ(bits, first) << name << " against " << family[0] << ", v = " << v << " at " << r.first;
          }
        }
      }
    }
  }
}

// Fano's algorithm as the flowchart reads (Lin and Costello §13.3), one move at a time on a plain
// vector of nodes, the branches from the code's own branch_output and the frame's integer metric
// table: the decoder's bits, moves, forward moves and erasures must be these on every frame.
struct fano_run {
  std::vector<std::uint8_t> bits;
  decode_outcome outcome;
};

fano_run reference_fano(const convolutional_code& code, const frame_shape& shape, const fano_metric& metric,
                        double delta_bits, std::int64_t limit, const std::vector<float>& received) {
  branch_metric_table<std::int32_t> table;
  table.fill(metric, received, code.n());
  const auto delta = static_cast<std::int32_t>(std::lround(delta_bits * metric.integer_scale()));
  struct node {
    std::uint64_t state = 0;
    std::int32_t metric = 0;
    std::array<std::int32_t, 2> branch{};  // better, worse
    std::array<int, 2> input{};            // their inputs
    int tried = 0;
  };
  const std::size_t k = shape.info_bits;
  std::vector<node> path(shape.steps() + 1);
  const auto open = [&](std::size_t d) {
    node& e = path[d];
    e.tried = 0;
    const std::int32_t m0 = table.at(d, code.branch_output(e.state, 0));
    if (d >= k) {
      e.branch = {m0, 0};
      e.input = {0, 0};
      return;
    }
    const std::int32_t m1 = table.at(d, code.branch_output(e.state, 1));
    e.branch = m1 > m0 ? std::array{m1, m0} : std::array{m0, m1};
    e.input = m1 > m0 ? std::array{1, 0} : std::array{0, 1};
  };
  fano_run r{std::vector<std::uint8_t>(k), {}};
  std::int64_t moves = 0;
  std::int32_t threshold = 0;
  std::size_t d = 0;
  open(0);
  const std::int64_t bound = limit > 0 ? limit : INT64_MAX;
  bool finished = false;
  while (!finished && moves < bound) {
    node& here = path[d];
    const std::int32_t ahead = here.metric + here.branch[here.tried];
    if (ahead >= threshold) {  // forward, tightening on a first visit
      if (here.metric < threshold + delta)
        while (ahead >= threshold + delta) threshold += delta;
      const int u = here.input[here.tried];
      path[d + 1].state = code.next_state(here.state, u);
      path[d + 1].metric = ahead;
      ++d;
      ++moves;
      ++r.outcome.nodes;
      if (d == shape.steps())
        finished = true;
      else
        open(d);
      continue;
    }
    for (;;) {  // look back
      if (d == 0 || path[d - 1].metric < threshold) {
        threshold -= delta;
        ++moves;
        path[d].tried = 0;
        break;
      }
      --d;
      ++moves;
      if (d < k && path[d].tried == 0) {
        path[d].tried = 1;
        break;
      }
      if (moves >= bound) break;
    }
  }
  r.outcome.computations = moves;
  r.outcome.reached_limit = !finished;
  for (std::size_t t = 0; t < d && t < k; ++t) r.bits[t] = static_cast<std::uint8_t>(path[t].input[path[t].tried]);
  // Cut short: the rest greedily, the larger branch metric (input 0 on a tie).
  std::uint64_t state = path[d].state;
  for (std::size_t t = d; !finished && t < k; ++t) {
    const int u = table.at(t, code.branch_output(state, 1)) > table.at(t, code.branch_output(state, 0)) ? 1 : 0;
    r.bits[t] = static_cast<std::uint8_t>(u);
    state = code.next_state(state, u);
  }
  return r;
}

TEST(FanoDecoder, MovesAsTheFlowchartOnEveryFrame) {
  tap_matrix literal = {{{1, 1, 1, 1, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 1}}};
  literal[0][2] = 3;  // taps other than 0 and 1: outputs not linear in the register
  struct code_case {
    convolutional_code code;
    std::size_t info_bits;
    termination term;
  };
  const code_case cases[] = {
      {convolutional_code::from_octal("171,133"), 100, termination::zero_tail},
      {convolutional_code::from_octal("171,~133"), 100, termination::truncated},
      {convolutional_code::from_taps(literal), 100, termination::zero_tail},
      {convolutional_code::from_octal("557,663,711"), 60, termination::zero_tail},
      {convolutional_code::from_octal("13,15,15,17"), 60, termination::truncated},
      {convolutional_code::from_octal("21262405517,34217103047"), 225, termination::zero_tail},
      {convolutional_code::from_octal("1715260325734002717533,1362272161104473555465"), 120, termination::zero_tail},
  };
  struct search_case {
    int levels;  // 0: soft values
    double delta;
    std::int64_t limit;
  };
  // Steps of a power of 2 in metric units and others (3 bits, 1.5 bits of the hard metric), which the
  // decoder tightens by different arithmetic; bounds above and below the frames' lengths.
  const search_case searches[] = {{0, 4.0, 20000}, {0, 1.0, 400}, {8, 4.0, 20000}, {2, 2.0, 3000},
                                  {0, 0.25, 5000}, {0, 3.0, 20000}, {2, 1.5, 150}};
  int erasures = 0;
  int backward = 0;
  for (const code_case& c : cases)
    for (const search_case& s : searches)
      for (const double ebn0_db : {2.0, 4.0}) {
        const frame_shape shape{c.code.n(), c.code.memory(), c.info_bits, c.term};
        const double es_n0 = es_n0_of(ebn0_db, shape);
        const receiver_channel channel =
            s.levels == 0 ? receiver_channel::soft(es_n0)
                          : (s.levels == 2 ? receiver_channel::hard(es_n0) : receiver_channel::quantized(s.levels, es_n0));
        const fano_metric metric(channel, fano_metric::default_bias(c.code.n()));
        fano_decoder decoder(c.code, shape, metric, s.delta, s.limit);
        const auto sigma = static_cast<float>(noise_sigma(ebn0_db, shape.rate()));
        for (std::uint64_t f = 0; f < 12; ++f) {
          std::vector<std::uint8_t> info(shape.info_bits);
          std::vector<float> received(shape.values());
          transmit_frame(c.code, {29, 0, f}, sigma, info, received, best_noise_kernels(), c.term);
          for (float& y : received) y = channel.deliver(y);
          decode_outcome outcome;
          const std::vector<std::uint8_t> bits = run(decoder, received, outcome);
          const fano_run expected = reference_fano(c.code, shape, metric, s.delta, s.limit, received);
          const std::string where = c.code.description() + " levels " + std::to_string(s.levels) + " delta " +
                                    std::to_string(s.delta) + " at " + std::to_string(ebn0_db) + " dB, frame " +
                                    std::to_string(f);
          ASSERT_EQ(bits, expected.bits) << where;
          ASSERT_EQ(outcome.computations, expected.outcome.computations) << where;
          ASSERT_EQ(outcome.nodes, expected.outcome.nodes) << where;
          ASSERT_EQ(outcome.reached_limit, expected.outcome.reached_limit) << where;
          erasures += outcome.reached_limit ? 1 : 0;
          backward += outcome.computations > outcome.nodes ? 1 : 0;
        }
      }
  // The cases reach the bound and step back often enough to test both.
  EXPECT_GT(erasures, 20);
  EXPECT_GT(backward, 200);
}

// The Fano decoder's default threshold step is 4 bits: through the factory, a decoder given no step
// decodes 40 frames at 3 dB with exactly the bits and moves of one given 4, and with other moves than
// one given 1 (which takes many more small steps back: measured 2.3 times the moves on these frames).
TEST(FanoDecoder, TheDefaultStepIsFourBits) {
  const convolutional_code code = convolutional_code::from_octal("21262405517,34217103047");
  decoder_setting setting{{code, 100, 1000000}, 3.0};
  const auto by_default = testing::decoder_for("fano", decoder_tier::fast, setting);
  setting.fano_delta = 4.0;
  const auto four = testing::decoder_for("fano", decoder_tier::fast, setting);
  setting.fano_delta = 1.0;
  const auto one = testing::decoder_for("fano", decoder_tier::fast, setting);
  std::int64_t moves_default = 0;
  std::int64_t moves_four = 0;
  std::int64_t moves_one = 0;
  for (std::uint64_t i = 0; i < 40; ++i) {
    const frame f = make_frame(code, setting.shape(), 3.0, 17, i);
    decode_outcome outcome;
    const std::vector<std::uint8_t> bits = run(*by_default, f.received, outcome);
    moves_default += outcome.computations;
    EXPECT_EQ(run(*four, f.received, outcome), bits) << "frame " << i;
    moves_four += outcome.computations;
    run(*one, f.received, outcome);
    moves_one += outcome.computations;
  }
  EXPECT_EQ(moves_default, moves_four);
  EXPECT_NE(moves_default, moves_one);
}

// Buckets worked by hand: floor(m / width), so a negative metric that is not a whole number of
// widths goes one bucket lower than its truncation, a whole one stays; beyond the edges, the edge.
TEST(BucketStack, BucketsAreFloorsOfTheMetricClampedToTheRange) {
  const bucket_scale bits(1.0, -5, 5);
  const struct {
    float metric;
    std::int64_t bucket;
  } one_bit[] = {{0.0f, 0},   {0.999f, 0}, {1.0f, 1},    {4.5f, 4},     {-0.001f, -1}, {-0.5f, -1},
                 {-1.0f, -1}, {-1.5f, -2}, {-4.0f, -4},  {-4.25f, -5},  {-5.0f, -5},   {-5.5f, -5},
                 {-1e30f, -5}, {5.75f, 5},  {1e30f, 5}};
  for (const auto& c : one_bit) EXPECT_EQ(bits.bucket(c.metric), c.bucket) << c.metric;
  const bucket_scale halves(0.5, -4, 4);
  const struct {
    float metric;
    std::int64_t bucket;
  } half_bit[] = {{0.25f, 0}, {0.5f, 1}, {-0.25f, -1}, {-0.5f, -1}, {-0.75f, -2}, {-1.75f, -4}, {-3.0f, -4}};
  for (const auto& c : half_bit) EXPECT_EQ(halves.bucket(c.metric), c.bucket) << c.metric;
}

TEST(FanoDecoder, AStopRequestEndsAnUnboundedSearch) {
  // At -3 dB an unbounded Fano search of this code does not end for a very long time (it holds one
  // path, so it runs in constant memory); the request from another thread must end it.
  const convolutional_code code = convolutional_code::from_octal("21262405517,34217103047");
  const frame_shape shape = shape_of(code, 100);
  const auto fano = make_decoder(kind::fano, code, shape, receiver_channel::soft(es_n0_of(-3.0, shape)), 0);
  const frame f = make_frame(code, shape, -3.0, 5, 0);
  std::vector<std::uint8_t> bits(shape.info_bits);
  decode_outcome outcome;
  stop_request stop{false};
  std::thread requester([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.store(true);
  });
  EXPECT_EQ(fano->decode(f.received, bits, std::span(&outcome, 1), stop), 0U);
  requester.join();
}

}  // namespace
}  // namespace convsim
