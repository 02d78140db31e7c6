/*
 * Gives a constant answer: not denied, with empty detail text.
 */
#include "client/audio/internal/micperm/micperm.h"

namespace voxharbor::audio::micperm {

std::pair<bool, std::string> Denied() { return {false, {}}; }

}  // namespace voxharbor::audio::micperm
