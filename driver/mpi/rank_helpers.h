// Rank 0's side of a sweep spread over MPI: the other ranks decode the batches it asks for, as
// remote batches beside its threads. They are told to end when the object goes.
#pragma once

#include <memory>

#include "sim/batch.h"

namespace convsim {

std::unique_ptr<remote_batches> rank_batches(int ranks);

}  // namespace convsim
