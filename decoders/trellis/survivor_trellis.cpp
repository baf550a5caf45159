#include "decoders/trellis/survivor_trellis.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace convsim {

survivor_trellis::survivor_trellis(const convolutional_code& code)
    : code_(code),
      states_(std::size_t{1} << code.memory()),
      words_per_step_(std::max<std::size_t>(1, states_ / 64)),
      kernels_(best_acs_kernels()),
      sign_(acs_signs(code.output_table(), code.n())) {
  if (code.constraint_length() > convolutional_code::max_tabulated_constraint_length)
    throw code_error("a trellis decoder takes K up to " +
                     std::to_string(convolutional_code::max_tabulated_constraint_length) + ", not " +
                     std::to_string(code.constraint_length()));
}

float survivor_trellis::add_branch(float s, std::size_t step, std::size_t reg) const {
  const int n = code_.n();
  const unsigned output = code_.output_table()[reg];
  const double* term = terms_.data() + step * static_cast<std::size_t>(n);
  for (int j = 0; j < n; ++j)
    s = static_cast<float>(static_cast<double>(s) + (((output >> j) & 1U) != 0 ? -term[j] : term[j]));
  return s;
}

float survivor_trellis::candidate(std::size_t step, std::size_t child, bool upper) const {
  const std::size_t parent = (child >> 1) + (upper ? states_ / 2 : 0);
  return add_branch(metric(step, parent), step, child + (upper ? states_ : 0));
}

double survivor_trellis::branch_metric(std::size_t step, std::size_t reg) const {
  const int n = code_.n();
  const unsigned output = code_.output_table()[reg];
  double sum = 0.0;
  for (int j = 0; j < n; ++j) {
    const double term = terms_[step * static_cast<std::size_t>(n) + static_cast<std::size_t>(j)];
    sum += ((output >> j) & 1U) != 0 ? -term : term;
  }
  return sum;
}

void survivor_trellis::run(std::span<const double> terms, std::size_t info_bits, termination term) {
  if (term == termination::tail_biting)
    throw std::invalid_argument("a survivor trellis starts in state 0: it takes no tail-biting frames");
  terms_ = terms;
  steps_ = info_bits + (term == termination::zero_tail ? static_cast<std::size_t>(code_.memory()) : 0);
  metric_.assign((steps_ + 1) * states_, unreachable);
  decisions_.assign(steps_ * words_per_step_, 0);
  metric_[0] = 0.0f;
  const auto n = static_cast<std::size_t>(code_.n());
  for (std::size_t t = 0; t < steps_; ++t) {
    float* next = &metric_[(t + 1) * states_];
    std::uint64_t* decisions = &decisions_[t * words_per_step_];
    if (t < info_bits) {
      kernels_.acs({&metric_[t * states_], next, decisions, states_, code_.n(), terms_.data() + t * n, sign_.data()});
      continue;
    }
    // In the tail the input is 0: children by input 1 stay unreached.
    for (std::size_t c = 0; c < states_; c += 2) {
      const float lower = candidate(t, c, false);
      const float upper = candidate(t, c, true);
      const bool take_upper = upper > lower;
      next[c] = take_upper ? upper : lower;
      decisions[c / 64] |= static_cast<std::uint64_t>(take_upper) << (c % 64);
    }
  }
  // Unreached end states hold `unreachable`, below every reached one, and state 0 is reached.
  const float* end = &metric_[steps_ * states_];
  best_end_ = static_cast<std::size_t>(std::max_element(end, end + states_) - end);
}

void survivor_trellis::trace_back(std::span<std::size_t> path) const {
  path[steps_] = best_end_;
  for (std::size_t t = steps_; t-- > 0;) path[t] = parent(t, path[t + 1]);
}

}  // namespace convsim
