// The search engine every classic decoder is an instance of: expand the root, then repeatedly
// extend the path at the head of the open list until the path taken is 106 steps long.
#pragma once

#include <cstdio>
#include <span>

#include "decoders/decoder.h"
#include "decoders/trellis.h"

namespace convsim {

enum class insertion_policy { merge, sorted };

// Children generated per call before a stack decoder stops searching.
inline constexpr int stack_node_limit = 10000;

struct search_settings {
  insertion_policy policy;
  metric_kind metric;
  int node_limit;  // 0: unbounded
};

// On reaching node_limit the engine prints "stack search stopped at node limit L" on `out` and
// delivers the furthest path found (greatest depth, then greatest metric, nearer the head on ties),
// completed greedily to the full depth; completion steps generate no nodes.
// Throws node_allocation_error when a node cannot be allocated, after releasing every node.
void search_decode(const search_settings& settings, std::span<const float, code_bits_per_frame> received,
                   const tap_matrix& gen, std::span<int, info_bits_per_frame> decoded_bits, int& node_count,
                   std::FILE* out);

}  // namespace convsim
