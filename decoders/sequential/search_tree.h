// What the tree-search decoders share: checking a decoder's frame against its code, branch outputs
// from byte-wide parity tables, a node arena in which paths point to their parents by index, the
// ordering key of a metric on a 64-bit heap, and the greedy completion of the furthest path when a
// search bound cuts it short.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "code/convolutional_code.h"
#include "code/frame_shape.h"
#include "decoders/frame_decoder.h"
#include "decoders/metrics/fano_metric.h"

namespace convsim {

// Throws std::invalid_argument unless `shape` is a zero-tailed or truncated frame of `code` with at
// least one information bit; returns the shape. A search starts in state 0, which a tail-biting
// frame need not.
inline frame_shape checked_shape(const convolutional_code& code, frame_shape shape) {
  if (shape.n != code.n() || shape.memory != code.memory() || shape.info_bits == 0)
    throw std::invalid_argument("a frame of this decoder needs n = " + std::to_string(code.n()) +
                                ", memory = " + std::to_string(code.memory()) + " and at least one information bit");
  if (shape.termination == termination::tail_biting)
    throw std::invalid_argument("the sequential decoders take zero-tailed or truncated frames, not tail-biting ones");
  return shape;
}

// Both branch outputs of a state (bit j = code bit j) from one table per byte of the K-bit register
// (state << 1) | input: the XOR of the tables' entries for the register's bytes, which is the output
// because the code is linear. The register's two values differ only in byte 0, so the other bytes
// are looked up once for both. A register of K <= 8 bits fits in byte 0, whose table is then the
// code's own outputs (also for a code of literal taps, which need not be linear).
class branch_outputs {
 public:
  explicit branch_outputs(const convolutional_code& code)
      : bytes_(static_cast<std::size_t>(code.constraint_length() + 7) / 8), parity_(bytes_) {
    const std::uint64_t register_mask = code.state_mask() << 1 | 1U;
    for (std::size_t k = 0; k < bytes_; ++k)
      for (unsigned b = 0; b < 256; ++b) {
        const std::uint64_t reg = (static_cast<std::uint64_t>(b) << (8 * k)) & register_mask;
        // The tables of all bytes are XORed together: the inversion goes into the first one only.
        parity_[k][b] = static_cast<std::uint8_t>(
            k == 0 ? code.branch_output(reg >> 1, static_cast<int>(reg & 1U))
                   : code.linear_output(reg >> 1, static_cast<int>(reg & 1U)));
      }
  }
  std::size_t bytes() const { return bytes_; }

  // The tables as a value to keep in a hot loop's locals, where no store can make the compiler
  // reload them.
  struct view {
    const std::array<std::uint8_t, 256>* parity;  // [byte][value]
    std::size_t bytes;

    // With the register's byte count known at compile time (Bytes == bytes).
    template <std::size_t Bytes>
    std::array<unsigned, 2> of(std::uint64_t state) const {
      unsigned high = 0;
      for (std::size_t k = 1; k < Bytes; ++k) high ^= parity[k][((state << 1) >> (8 * k)) & 0xffU];
      return from_upper(state, high);
    }
    std::array<unsigned, 2> of(std::uint64_t state) const {
      unsigned high = 0;
      for (std::size_t k = 1; k < bytes; ++k) high ^= parity[k][((state << 1) >> (8 * k)) & 0xffU];
      return from_upper(state, high);
    }
    std::array<unsigned, 2> from_upper(std::uint64_t state, unsigned high) const {
      const unsigned low = static_cast<unsigned>(state << 1) & 0xffU;
      return {high ^ parity[0][low], high ^ parity[0][low | 1U]};
    }
  };
  view tables() const { return {parity_.data(), bytes_}; }
  std::array<unsigned, 2> of(std::uint64_t state) const { return tables().of(state); }

 private:
  std::size_t bytes_;
  std::vector<std::array<std::uint8_t, 256>> parity_;  // [byte][value]
};

// Returns search(std::integral_constant<std::size_t, B>{}) for the register's byte count B (1 to 8;
// 8 for more), so that a search loop looks up branch outputs with view::of<B>, its byte loop
// unrolled.
template <std::size_t B = 1, typename Search>
decltype(auto) with_register_bytes(std::size_t bytes, Search&& search) {
  if constexpr (B < 8)
    if (bytes != B) return with_register_bytes<B + 1>(bytes, std::forward<Search>(search));
  return search(std::integral_constant<std::size_t, B>{});
}

// Larger metric, larger key; equal metrics give equal high halves, so the low half (the node's
// arena index) alone breaks their tie: the newest first. Float bit patterns order like the values
// for every non-NaN value but -0, which no path metric takes (paths start at +0; a sum that
// cancels is +0).
inline std::uint64_t metric_key(float metric, std::uint32_t index) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(metric);
  const std::uint32_t ordered = (bits & 0x80000000U) != 0 ? ~bits : bits | 0x80000000U;
  return (static_cast<std::uint64_t>(ordered) << 32) | index;
}
inline std::uint32_t key_index(std::uint64_t key) { return static_cast<std::uint32_t>(key); }

struct tree_node {
  std::uint64_t state;
  std::uint32_t parent;  // arena index; the root is its own parent
  std::uint32_t depth;
  float metric;
  std::uint8_t input;
};
static_assert(sizeof(tree_node) <= 24);

// The explored tree of one frame. Keeps its capacity between frames.
class search_tree {
 public:
  // Empties the tree and puts the root (state 0, depth 0, metric 0) at index 0.
  void reset(std::size_t expected_nodes) {
    nodes_.clear();
    nodes_.reserve(expected_nodes);
    nodes_.push_back(tree_node{0, 0, 0, 0.0f, 0});
  }
  tree_node& operator[](std::uint32_t index) { return nodes_[index]; }
  const tree_node& operator[](std::uint32_t index) const { return nodes_[index]; }

  // Appends the child of `parent` with `input`; throws node_allocation_error past 2^32 nodes.
  std::uint32_t add(const convolutional_code& code, std::uint32_t parent, int input, float metric) {
    const tree_node& p = nodes_[parent];
    return add(
        tree_node{code.next_state(p.state, input), parent, p.depth + 1, metric, static_cast<std::uint8_t>(input)});
  }
  // Appends a node whose fields its caller has worked out (a child of an existing node); its index.
  std::uint32_t add(const tree_node& child) {
    if (nodes_.size() >= std::numeric_limits<std::uint32_t>::max())
      throw node_allocation_error("tree search outgrew 2^32 nodes; set a node limit");
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(child);
    return index;
  }

  // Writes the inputs of the path ending at `last` into bits (depths beyond bits.size() skipped).
  void trace(std::uint32_t last, std::span<std::uint8_t> bits) const {
    for (std::uint32_t index = last; nodes_[index].depth > 0; index = nodes_[index].parent) {
      const tree_node& step = nodes_[index];
      if (step.depth <= bits.size()) bits[step.depth - 1] = step.input;
    }
  }

 private:
  std::vector<tree_node> nodes_;
};

// Completes a path that ends at `depth` in `state` up to the last information bit, taking at each
// step the branch with the greater metric (input 0 on equal metrics); the tail is all zeros and
// needs no bits.
template <typename Metric>
void complete_greedily(const convolutional_code& code, const branch_metric_table<Metric>& table, std::uint64_t state,
                       std::size_t depth, std::span<std::uint8_t> bits) {
  for (std::size_t d = depth; d < bits.size(); ++d) {
    const int u = table.at(d, code.branch_output(state, 1)) > table.at(d, code.branch_output(state, 0)) ? 1 : 0;
    bits[d] = static_cast<std::uint8_t>(u);
    state = code.next_state(state, u);
  }
}

// The furthest path of a best-first search: of the nodes added, the greatest depth, then the
// greatest metric, then the newest. It is never one the search has extended (extending it would
// have added a deeper child), so it is the furthest open path, delivered when the search meets its
// bound. A search keeps it in its locals as it adds nodes: the node itself may be old and long out
// of cache.
struct furthest_path {
  std::uint32_t index = 0;  // the root until a node is added
  std::uint32_t depth = 0;
  float metric = 0.0f;

  void offer(std::uint32_t node, std::uint32_t node_depth, float node_metric) {
    if (index == 0 || node_depth > depth || (node_depth == depth && node_metric >= metric)) {
      index = node;
      depth = node_depth;
      metric = node_metric;
    }
  }
};

// What a best-first search delivers when it meets its bound: its furthest path, completed greedily.
template <typename Metric>
void deliver_furthest(const convolutional_code& code, const branch_metric_table<Metric>& table, const search_tree& tree,
                      const furthest_path& furthest, std::span<std::uint8_t> bits) {
  tree.trace(furthest.index, bits);
  complete_greedily(code, table, tree[furthest.index].state, tree[furthest.index].depth, bits);
}

}  // namespace convsim
