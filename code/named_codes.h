// A small table of published convolutional codes, selected by name: the maximum-free-distance codes
// of Larsen's tables for rates 1/2 and 1/3 (short codes for Viterbi decoding and the references of
// the tests), and the long K = 32 code that sequential decoders of weak-signal amateur radio use.
//
// Sources:
//  - K. J. Larsen, "Short convolutional codes with maximal free distance for rates 1/2, 1/3, and
//    1/4", IEEE Trans. Inf. Theory IT-19(3), pp. 371-372, 1973 (K = 3 .. 9 also in J. P. Odenwalder,
//    "Optimal decoding of convolutional codes", PhD thesis, UCLA, 1970).
//  - J. W. Layland and W. A. Lushbaugh, "A flexible high-speed sequential decoder for deep space
//    channels", IEEE Trans. Commun. Technol. COM-19(5), 1971: the K = 32, rate-1/2 code of the 32-bit
//    generators 0xF2D05351 and 0xE4613C47 with bit 0 on the newest input bit, which the WSPR and
//    related weak-signal modes of amateur radio (K1JT) decode with the Fano algorithm. In convsim's
//    octal convention (most significant bit on the current input) the generators are bit-reversed:
//    21262405517 and 34217103047.
//  - 3GPP TS 36.212, "Evolved Universal Terrestrial Radio Access (E-UTRA); Multiplexing and channel
//    coding", section 5.1.3.1: LTE's tail-biting convolutional code, K = 7, rate 1/3, generators
//    G0 = 133, G1 = 171, G2 = 165 (octal), output d(i) from G_i; the shift register starts in the
//    state of the block's last six bits.
#pragma once

#include <span>
#include <string_view>

#include "code/convolutional_code.h"

namespace convsim {

struct named_code {
  std::string_view name;
  std::string_view generators;  // convsim's octal form
  int free_distance;            // as published; 0 where the source gives none
  std::string_view source;
  convsim::termination termination = termination::zero_tail;  // how the standard ends its frames
};

// Every named code, in the order of the table.
std::span<const named_code> named_codes();

// The entry whose generators `code` has (read as a code, so their spelling does not matter); null
// when none has.
const named_code* named_code_of(const convolutional_code& code);

// The entry called `name`; throws code_error naming the known names when there is none.
const named_code& find_named_code(std::string_view name);

}  // namespace convsim
