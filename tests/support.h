// Small fixtures shared by the tests.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "code/channel.h"
#include "code/encoder.h"
#include "code/frame_shape.h"
#include "code/named_codes.h"
#include "decoders/decoder_factory.h"

namespace convsim::testing {

// The industry-standard K = 7 code, octal generators 171 and 133.
inline constexpr tap_matrix classic_taps{{{1, 1, 1, 1, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 1}}};

// The DVB-S puncturing of 171,133 to `rate` (1/2 to 7/8).
inline puncture_pattern dvb_s_rate(std::string_view rate) {
  return standard_puncturing(convolutional_code::from_octal("171,133"), rate);
}

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// A read-write temporary stream, to capture what a function prints.
inline file_ptr capture_file() { return file_ptr(std::tmpfile()); }

inline std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::getc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

// A memory stream that keeps what is written to it.
class captured_output {
 public:
  captured_output() : file_(open_memstream(&buffer_, &size_)) {}
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;
  ~captured_output() {
    std::fclose(file_);
    std::free(buffer_);
  }
  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// A stream holding `text`, to read from.
inline file_ptr text_file(const std::string& text) {
  file_ptr file(std::tmpfile());
  std::fputs(text.c_str(), file.get());
  std::rewind(file.get());
  return file;
}

// A fresh directory per test, removed afterwards.
class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "convsim-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  ~scratch_dir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  bool empty() const { return std::filesystem::is_empty(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A decoder of the catalogue by its name, built in `tier` for `setting`; its problem with it; its
// memory bound.
inline std::unique_ptr<frame_decoder> decoder_for(std::string_view name, decoder_tier tier, decoder_setting setting) {
  setting.tier = tier;
  return make_decoder(decoder_named(name), setting);
}
inline std::optional<std::string> unsupported_for(std::string_view name, decoder_tier tier, decoder_setting setting) {
  setting.tier = tier;
  return unsupported_decoder(decoder_named(name), setting);
}
inline decoder_memory memory_for(std::string_view name, decoder_tier tier, decoder_setting setting) {
  setting.tier = tier;
  return decoder_memory_bound(decoder_named(name), setting);
}

// Whether AddressSanitizer instruments this build: gcc says so by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define CONVSIM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CONVSIM_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef CONVSIM_ADDRESS_SANITIZER
#define CONVSIM_ADDRESS_SANITIZER 0
#endif

// The frames a long cross-check runs: all of them in optimised builds, a quarter under the
// sanitizers, which look for memory faults (that any frame shows) and run each frame many times
// slower; the agreement over every frame is checked in the optimised build.
constexpr int frames_for_build(int frames) {
#if CONVSIM_ADDRESS_SANITIZER
  return frames / 4;
#else
  return frames;
#endif
}

// Tap sets with a 1 in column 0 of a row, so that noiseless frames decode exactly: the classic code,
// the K = 3 code (5, 7) inside the K = 7 register, and a third K = 7 code.
inline constexpr std::array<tap_matrix, 3> tap_sets{{
    classic_taps,
    {{{1, 0, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0}}},
    {{{1, 1, 0, 1, 1, 0, 1}, {1, 0, 0, 1, 1, 1, 1}}},
}};

// Information bits that look random, a different set per seed.
inline info_vector bit_pattern(int seed) {
  info_vector info{};
  for (int i = 0; i < info_bits_per_frame; ++i) info[i] = ((i * 2654435761u + seed * 40503u) >> 9) & 1;
  return info;
}

// The received values of a noiseless frame: code bit 0 as +1.0, 1 as -1.0.
inline received_vector noiseless(const tap_matrix& gen, const info_vector& info_bits) {
  code_vector coded{};
  encode(coded, gen, info_bits);
  received_vector received{};
  for (int i = 0; i < code_bits_per_frame; ++i) received[i] = coded[i] == 1 ? -1.0f : 1.0f;
  return received;
}

// One frame of the classic 5 dB channel from `seed`, its clamp messages discarded.
struct channel_frame {
  info_vector info{};
  code_vector coded{};
  received_vector received{};
};

inline channel_frame classic_frame(std::uint32_t seed, const tap_matrix& gen = classic_taps) {
  channel_frame frame;
  platform_random rng(seed);
  const file_ptr messages(std::tmpfile());
  get_word(frame.coded, frame.received, gen, frame.info, rng, messages.get());
  return frame;
}

}  // namespace convsim::testing
