// Lets tests and benchmarks pin the quarter-turn kernels to one code path.
// The driver never calls these; it always runs the path chosen at start-up.
#ifndef PAGECOLOR_RASTER_TURN_KERNELS_TESTING_H
#define PAGECOLOR_RASTER_TURN_KERNELS_TESTING_H

namespace pagecolor {

enum class TurnKernelPath { kScalar, kSse2, kAvx2 };

// False, and nothing changes, when this build or CPU lacks the path.
bool SetTurnKernelPathForTesting(TurnKernelPath path);
// Back to the widest path the CPU offers.
void ResetTurnKernelPathForTesting();
TurnKernelPath ActiveTurnKernelPath();
const char* TurnKernelPathName(TurnKernelPath path);

}  // namespace pagecolor

#endif
