// Feeds arbitrary received values (raw float bit patterns: NaN, infinities, huge and tiny values)
// and arbitrary taps to the decoders and checks their contract: they return, write every decoded
// bit as 0 or 1, count nodes within bounds, and (under LeakSanitizer) hold nothing afterwards.
// On finite frames the fast engines must also give the reference's bits and node counts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "code/convolutional_code.h"
#include "decoders/array_viterbi.h"
#include "decoders/decoder.h"
#include "decoders/heap_stack.h"
#include "decoders/search.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
  }
}

constexpr std::size_t input_size = convsim::code_bits_per_frame * sizeof(float) + 14 + 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace convsim;
  if (size < input_size) return 0;
  received_vector received{};
  std::memcpy(received.data(), data, sizeof received);
  data += sizeof received;
  tap_matrix gen{};
  for (int i = 0; i < 14; ++i) gen[i / 7][i % 7] = static_cast<std::int8_t>(data[i]);
  data += 14;
  const auto kind = static_cast<metric_kind>(data[0] % 3);
  // The full bound costs a quadratic list walk per input; a smaller one keeps the fuzzer fast
  // and reaches the same delivery path.
  const int limit = 1 + (data[1] | (data[2] << 8)) % 2000;

  char* text = nullptr;
  std::size_t text_size = 0;
  std::FILE* out = open_memstream(&text, &text_size);

  bool finite = true;
  for (float y : received) finite = finite && std::isfinite(y);
  const convolutional_code code = convolutional_code::from_taps(gen);
  const metric_constants& constants = classic_metric_constants();

  info_vector decoded{};
  decoded.fill(-1);
  int node_count = -1;
  viterbi_decode(received, gen, decoded, node_count, out);
  check(node_count == 12284, "Viterbi node count");
  for (int bit : decoded) check(bit == 0 || bit == 1, "Viterbi bit");
  if (finite) {
    info_vector fast{};
    array_viterbi viterbi(code);
    check(viterbi.decode(received, constants, fast) == node_count, "array Viterbi node count");
    check(fast == decoded, "array Viterbi bits");
  }

  decoded.fill(-1);
  node_count = -1;
  std::fflush(out);
  const std::size_t before = text_size;
  search_decode({insertion_policy::sorted, kind, limit}, received, gen, decoded, node_count, out);
  std::fflush(out);
  const bool stopped = text_size > before;
  for (int bit : decoded) check(bit == 0 || bit == 1, "stack bit");
  if (stopped)
    check(node_count >= limit && node_count <= limit + 1, "node count at the limit");
  else
    check(node_count >= 206 && node_count <= limit + 1, "node count of a finished search");
  if (finite) {
    info_vector fast{};
    heap_stack_decoder stack(code);
    const stack_outcome outcome = stack.decode({kind, limit}, received, constants, fast, out);
    check(outcome.node_count == node_count && outcome.reached_limit == stopped, "heap stack node count");
    check(fast == decoded, "heap stack bits");
  }

  std::fclose(out);
  std::free(text);
  return 0;
}
