// Decodes one noiseless frame of the all-zero codeword of the K = 7 code 171,133 with the catalogue's
// "viterbi" decoder, prints the decoded bits and exits 0 when they are all zero.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "decoders/decoder_factory.h"

int main() {
  convsim::decoder_settings settings{.code = convsim::convolutional_code::from_octal("171,133")};
  convsim::decoder_setting setting = convsim::at_ebn0(settings, 5.0);
  auto decoder = convsim::make_decoder(convsim::decoder_named("viterbi"), setting);

  // Code bit 0 is sent as +1: every received value of the all-zero codeword, without noise, is +1.
  std::vector<float> received(setting.shape().values(), 1.0f);
  std::vector<std::uint8_t> bits(setting.info_bits);
  convsim::decode_outcome outcome;
  convsim::stop_request stop{false};
  decoder->decode(received, bits, {&outcome, 1}, stop);

  bool all_zero = true;
  for (std::uint8_t bit : bits) {
    std::putchar('0' + bit);
    all_zero = all_zero && bit == 0;
  }
  std::putchar('\n');
  return all_zero ? 0 : 1;
}
