#include <cstdio>
#include <ctime>

#include "driver/experiment.h"

int main() {
  convsim::classic_setup setup;
  setup.clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  return convsim::run_classic(setup, stdout);
}
