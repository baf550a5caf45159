// The one interface every decoder stands behind: frames stored back to back go in as received
// values, decoded bits and one outcome per frame come out. A decoder prints nothing; what it has to
// say about a frame (its effort, whether its search hit its bound) is in the outcome.
//
// Soft output: a decoder whose gives_llrs() is true can also fill one log-likelihood ratio per
// information bit, L = ln P(u = 0 | r) / P(u = 1 | r): a positive value says 0, a negative one 1,
// and its magnitude is the decoder's confidence in nats. The others say no by gives_llrs().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "code/frame_shape.h"

namespace convsim {

// What a decoder reports about one frame besides its bits.
struct decode_outcome {
  std::int64_t nodes = 0;         // nodes generated: children put on the open set, branches extended
  std::int64_t computations = 0;  // node expansions: paths taken and extended (Fano: every move)
  bool reached_limit = false;     // the search hit its bound and delivered its best guess: an erasure
};

// Set from outside (an interruption, a deadline) to ask a running decode to stop soon. Searches
// look at it every few thousand nodes.
using stop_request = std::atomic<bool>;
inline constexpr int stop_poll_nodes = 4096;

// A decoder's working memory could not be had. what() is the message to print.
class node_allocation_error : public std::runtime_error {
 public:
  explicit node_allocation_error(const char* message) : std::runtime_error(message) {}
};

class frame_decoder {
 public:
  explicit frame_decoder(frame_shape shape)
      : shape_(shape), sent_(sent_mask(shape.puncture, shape.n, shape.steps())) {}
  virtual ~frame_decoder() = default;
  frame_decoder(const frame_decoder&) = delete;
  frame_decoder& operator=(const frame_decoder&) = delete;

  const frame_shape& shape() const { return shape_; }
  // Per received position of a frame, 1 when the channel sent that code bit; empty when the frame
  // is not punctured. Every metric gives an unsent position nothing, whatever value it holds.
  std::span<const std::uint8_t> sent() const { return sent_; }
  // Frames decoded together: the granularity at which a stop request is seen between frames.
  virtual std::size_t batch_frames() const { return 1; }

  // Decodes m = received.size() / shape().values() frames: bits takes shape().info_bits bits per
  // frame (0 or 1), outcomes one entry per frame. Returns the frames finished, fewer than m when
  // `stop` was seen; the entries of the frames not finished are unspecified. Throws
  // std::invalid_argument when the sizes do not fit, node_allocation_error when memory runs out.
  std::size_t decode(std::span<const float> received, std::span<std::uint8_t> bits, std::span<decode_outcome> outcomes,
                     const stop_request& stop);

  // Whether the decoder can fill LLRs (the overload below).
  virtual bool gives_llrs() const { return false; }
  // The same, also filling `llrs` with shape().info_bits ratios per frame, in the order of `bits`.
  // Throws std::invalid_argument when !gives_llrs() or the sizes do not fit.
  std::size_t decode(std::span<const float> received, std::span<std::uint8_t> bits, std::span<decode_outcome> outcomes,
                     const stop_request& stop, std::span<float> llrs);

 protected:
  // One frame; nullopt when `stop` was seen before the frame was finished.
  virtual std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                                     const stop_request& stop) = 0;
  // Decoders that work on several frames at once override this; by default frame after frame,
  // looking at `stop` before each.
  virtual std::size_t decode_frames(std::span<const float> received, std::span<std::uint8_t> bits,
                                    std::span<decode_outcome> outcomes, const stop_request& stop);
  // Decoders whose gives_llrs() is true override one of these two (as decode_frame and
  // decode_frames above); they are called with sizes already checked.
  virtual std::optional<decode_outcome> decode_frame_with_llrs(std::span<const float> received,
                                                               std::span<std::uint8_t> bits, std::span<float> llrs,
                                                               const stop_request& stop);
  virtual std::size_t decode_frames_with_llrs(std::span<const float> received, std::span<std::uint8_t> bits,
                                              std::span<float> llrs, std::span<decode_outcome> outcomes,
                                              const stop_request& stop);

 private:
  void check_sizes(std::size_t received, std::size_t bits, std::size_t outcomes) const;

  frame_shape shape_;
  std::vector<std::uint8_t> sent_;
};

}  // namespace convsim
