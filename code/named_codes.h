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
//  - The standards' codes, each with the punctured rates it uses (--rate):
//    wifi: IEEE Std 802.11a-1999, 17.3.5.5 (g0 = 133, g1 = 171, output A of g0 sent first) and
//      17.3.5.6 (puncturing to 2/3 and 3/4); IEEE Std 802.11n-2009, 20.3.11.6 (5/6). Its rows are
//      in its own order, A (133) then B (171).
//    dvb-s: ETSI EN 300 421 V1.1.2 (1997), 4.4.3 and Table 2: G1 = 171 (X) and G2 = 133 (Y), rates
//      1/2, 2/3, 3/4, 5/6 and 7/8, X row then Y row: 10,11  101,110  10101,11010  1000101,1111010
//      (802.11's 2/3, 3/4 and 5/6 are the same with its rows swapped). These are the patterns of
//      Yasuda, Kashiki and Hirata ("High-rate punctured convolutional codes for soft decision Viterbi
//      decoding", IEEE Trans. Commun. COM-32(3), 1984), whose table gives them the free distances
//      6, 5, 4 and 3.
//    ccsds: CCSDS 131.0-B (TM Synchronization and Channel Coding), 3.3 and 3.4: the same K = 7 code
//      with the output of G2 inverted, "171,~133", and the same punctured rates. On a channel
//      symmetric in the sign of the signal (AWGN, its quantisations, the BSC) the inversion changes
//      no decoder's results: inverting the output and the received value's sign together is a
//      symmetry of every metric, and the noise is as likely either way.
//    gsm: 3GPP TS 45.003, 4.1.3: the K = 5 code G0 = 1 + D^3 + D^4 (23) and G1 = 1 + D + D^3 + D^4 (33)
//      of the full-rate speech channel, unpunctured.
//  - 3GPP TS 36.212, "Evolved Universal Terrestrial Radio Access (E-UTRA); Multiplexing and channel
//    coding", section 5.1.3.1: LTE's tail-biting convolutional code, K = 7, rate 1/3, generators
//    G0 = 133, G1 = 171, G2 = 165 (octal), output d(i) from G_i; the shift register starts in the
//    state of the block's last six bits.
#pragma once

#include <span>
#include <string_view>

#include "code/convolutional_code.h"
#include "code/puncturing/puncture_pattern.h"

namespace convsim {

// A rate a standard punctures its code to, with its pattern (empty: none).
struct named_rate {
  std::string_view rate;
  std::string_view pattern;
};

struct named_code {
  std::string_view name;
  std::string_view generators;  // convsim's octal form
  int free_distance;            // as published; 0 where the source gives none
  std::string_view source;
  std::span<const named_rate> rates{};  // the standard's rates, the code's own (unpunctured) first
  convsim::termination termination = termination::zero_tail;  // how the standard ends its frames
};

// Every named code, in the order of the table.
std::span<const named_code> named_codes();

// The entry whose generators `code` has (read as a code, so their spelling does not matter); null
// when none has.
// Among several entries of the same generators, the first whose rates include the pattern `punctured`
// (puncture_pattern::text()) when one does: a punctured campaign names the standard it follows.
const named_code* named_code_of(const convolutional_code& code, std::string_view punctured = {});

// The entry called `name`; throws code_error naming the known names when there is none.
const named_code& find_named_code(std::string_view name);

// The puncturing of `code` at a standard's `rate`: that of the named code with its generators that
// has the rate (for 171,133 the DVB-S table). Throws code_error naming the rates there are.
puncture_pattern standard_puncturing(const convolutional_code& code, std::string_view rate);

// "1/2, 2/3, 3/4" for an entry with rates; empty otherwise.
std::string rate_list(const named_code& entry);

}  // namespace convsim
