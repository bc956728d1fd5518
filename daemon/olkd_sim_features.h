// The feature list olkd-sim answers the feature-name query with.
#ifndef OLKD_SIM_FEATURES_H
#define OLKD_SIM_FEATURES_H

#include "olkd.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace olkd_sim {

using feature_list = std::vector<olkd_role_feature_name_entry_t>;

// The built-in list: a few features of every command type.
feature_list default_features();

// Reads a list from a file of lines "COMMAND_TYPE NAME": the command type by name
// (clear, config, debug, show, exec, read, read-write, command; any case) or by number
// (1 to 8), and a name of 1 to 32 bytes without blanks. Empty lines and lines
// starting with '#' are skipped. On any bad line, or more features than one answer
// holds: false, with `error` naming the file or the line.
bool load_features(const std::string &path, feature_list &out, std::string &error);

// The entries whose command type is selected by `mask` (bit 1 << command_type; 0
// selects all), packed as the answer's data.
std::string feature_answer(const feature_list &features, uint32 mask);

// The mask bits that select a command type.
constexpr uint32 kFeatureMaskKnown = 0x1FEu;

// The answer of every mask, each made once at its first query: the list never changes
// while the daemon runs. Safe to use from several threads at once.
class feature_answers {
  public:
    explicit feature_answers(feature_list features) : features_(std::move(features)) {}
    // `mask` holds only bits of kFeatureMaskKnown, or is 0. The text lives as long as
    // this.
    const std::string &of(uint32 mask);

  private:
    // A slot per mask of known bits (mask >> 1), and one for mask 0.
    static constexpr size_t kSlots = (kFeatureMaskKnown >> 1) + 2;
    feature_list features_;
    std::array<std::once_flag, kSlots> made_;
    std::array<std::string, kSlots> text_;
};

} // namespace olkd_sim

#endif // OLKD_SIM_FEATURES_H
