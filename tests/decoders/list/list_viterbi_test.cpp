// list-viterbi against independent oracles: its paths come out in metric order and are the best
// ones, as enumerating every message of a small code finds; with a list of one it is the Viterbi
// decoder; with a CRC a longer list only turns wrong frames right, never the reverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "code/convolutional_code.h"
#include "code/gauss_channel.h"
#include "decoders/decoder_factory.h"
#include "decoders/list/list_viterbi.h"

namespace convsim {
namespace {

decoder_setting setting_of(const std::string& octal, std::size_t info_bits, double ebn0_db,
                           std::optional<crc_code> crc = std::nullopt, std::size_t list_size = 1) {
  decoder_settings settings{convolutional_code::from_octal(octal)};
  settings.info_bits = info_bits;
  settings.crc = crc;
  settings.list_size = list_size;
  return at_ebn0(settings, ebn0_db);
}

struct frame {
  std::vector<std::uint8_t> info;
  std::vector<float> received;
};

frame make_frame(const decoder_setting& s, std::uint64_t seed, std::uint64_t index) {
  const frame_shape shape = s.shape();
  frame f{std::vector<std::uint8_t>(shape.info_bits), std::vector<float>(shape.values())};
  transmit_frame(s.code, {seed, 0, index}, static_cast<float>(noise_sigma(s.ebn0_db, shape.rate())), f.info, f.received,
                 best_noise_kernels(), s.termination, s.crc ? &*s.crc : nullptr);
  return f;
}

struct decoded {
  std::vector<std::uint8_t> bits;
  decode_outcome outcome;
};

decoded run(frame_decoder& decoder, const std::vector<float>& received) {
  decoded d{std::vector<std::uint8_t>(decoder.shape().info_bits), {}};
  const stop_request stop{false};
  EXPECT_EQ(decoder.decode(received, d.bits, std::span(&d.outcome, 1), stop), 1U);
  return d;
}

// A message's correlation metric sum x y (x = +1 for code bit 0), which orders paths as likelihood
// does, over the frame and its zero tail, if it has one.
double metric_of(const convolutional_code& code, const std::vector<std::uint8_t>& bits,
                 const std::vector<float>& received, termination term) {
  double metric = 0.0;
  std::uint64_t state = 0;
  const std::size_t steps =
      bits.size() + (term == termination::zero_tail ? static_cast<std::size_t>(code.memory()) : 0);
  for (std::size_t t = 0; t < steps; ++t) {
    const int u = t < bits.size() ? bits[t] : 0;
    const unsigned out = code.branch_output(state, u);
    state = code.next_state(state, u);
    for (int j = 0; j < code.n(); ++j)
      metric += (((out >> j) & 1U) != 0 ? -1.0 : 1.0) * received[t * static_cast<std::size_t>(code.n()) + j];
  }
  return metric;
}

// In truncated frames too, where the search starts from every end state.
TEST(list_viterbi, paths_come_out_best_first_as_enumeration_ranks_them) {
  for (const termination term : {termination::zero_tail, termination::truncated})
    for (const auto& [octal, k] : {std::pair{"7,5", 9U}, std::pair{"13,15", 8U}, std::pair{"7,5,7", 6U}}) {
      decoder_setting s = setting_of(octal, k, 0.0);
      s.termination = term;
      list_viterbi decoder(s.code, k,
                           make_metric_constants(0.0, static_cast<int>(k), static_cast<int>(s.shape().values())), 1,
                           std::nullopt, term);
      const auto viterbi = make_decoder(decoder_named("viterbi"), s);
      for (std::uint64_t f = 0; f < 20; ++f) {
        const frame fr = make_frame(s, 3, f);
        std::vector<double> all;
        for (std::uint64_t m = 0; m < (std::uint64_t{1} << k); ++m) {
          std::vector<std::uint8_t> bits(k);
          for (std::size_t t = 0; t < k; ++t) bits[t] = (m >> t) & 1U;
          all.push_back(metric_of(s.code, bits, fr.received, term));
        }
        std::sort(all.begin(), all.end(), std::greater<>());
        const std::size_t count = f % 2 == 0 ? 40 : all.size();
        const std::vector<std::vector<std::uint8_t>> paths = decoder.best_paths(fr.received, count);
        ASSERT_EQ(paths.size(), count);
        EXPECT_EQ(paths[0], run(*viterbi, fr.received).bits);
        for (std::size_t i = 0; i < count; ++i)
          EXPECT_NEAR(metric_of(s.code, paths[i], fr.received, term), all[i], 1e-4)
              << octal << " " << termination_name(term) << " frame " << f << " rank " << i;
        std::vector<std::vector<std::uint8_t>> distinct = paths;
        std::sort(distinct.begin(), distinct.end());
        EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "a path came out twice";
      }
    }
}

// With one path it returns the Viterbi decoder's, and with a CRC flags it when the CRC fails.
TEST(list_viterbi, a_list_of_one_is_the_viterbi_decoder) {
  for (const auto& crc : {std::optional<crc_code>{}, std::optional(crc_code::parse("CRC8"))}) {
    const decoder_setting s = setting_of("171,133", 40, 1.0, crc, 1);
    const auto viterbi = make_decoder(decoder_named("viterbi"), s);
    const auto list = make_decoder(decoder_named("list-viterbi"), s);
    for (std::uint64_t f = 0; f < 200; ++f) {
      const frame fr = make_frame(s, 9, f);
      const decoded v = run(*viterbi, fr.received);
      const decoded l = run(*list, fr.received);
      ASSERT_EQ(l.bits, v.bits) << "frame " << f;
      EXPECT_EQ(l.outcome.reached_limit, crc && !crc->check(v.bits));
      EXPECT_EQ(l.outcome.computations, 1);
    }
  }
}

// The search's order does not depend on L, so a frame right with L paths is right with more: the
// count of wrong frames (wrong data or erasure) can only fall. At 1 dB, 64 data bits, CRC16 and
// 300 frames it falls by more than a third from L = 1 to L = 64 (measured: about half).
TEST(list_viterbi, a_longer_list_only_rights_frames) {
  const crc_code crc = crc_code::parse("CRC16");
  const std::size_t sizes[] = {1, 4, 64};
  std::vector<std::unique_ptr<frame_decoder>> decoders;
  for (const std::size_t l : sizes)
    decoders.push_back(make_decoder(decoder_named("list-viterbi"), setting_of("171,133", 64, 1.0, crc, l)));
  const decoder_setting s = setting_of("171,133", 64, 1.0, crc, 1);
  int wrong[3] = {0, 0, 0};
  int undetected = 0;
  for (std::uint64_t f = 0; f < 300; ++f) {
    const frame fr = make_frame(s, 21, f);
    bool right_before = false;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      const decoded d = run(*decoders[i], fr.received);
      const bool right = !d.outcome.reached_limit && d.bits == fr.info;
      EXPECT_LE(d.outcome.computations, static_cast<std::int64_t>(sizes[i]));
      if (right_before) {
        EXPECT_TRUE(right) << "frame " << f << " L=" << sizes[i];
      }
      right_before = right;
      wrong[i] += !right;
      if (!d.outcome.reached_limit && d.bits != fr.info) {
        ++undetected;
        EXPECT_TRUE(crc.check(d.bits)) << "a path returned as passing fails the CRC";
      }
    }
  }
  EXPECT_GT(wrong[0], 20);
  EXPECT_LT(3 * wrong[2], 2 * wrong[0]) << wrong[0] << " " << wrong[1] << " " << wrong[2] << ", undetected "
                                        << undetected;
}

}  // namespace
}  // namespace convsim
