// The feature list olkd-sim answers the feature-name query with.
#ifndef OLKD_SIM_FEATURES_H
#define OLKD_SIM_FEATURES_H

#include "olkd.h"

#include <array>
#include <memory>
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

// What changed from one list to the next, for the log: "added show alpha, config beta;
// removed exec copy", "the same features in another order", or empty when nothing did.
std::string feature_changes(const feature_list &before, const feature_list &after);

// The answer of every mask, each made once at its first query, from the list given
// last. Safe to use from several threads at once.
class feature_answers {
  public:
    explicit feature_answers(feature_list features) { replace(std::move(features)); }
    // `mask` holds only bits of kFeatureMaskKnown, or is 0. The text stays as long as
    // the caller holds it, also when the list is replaced meanwhile.
    std::shared_ptr<const std::string> of(uint32 mask);
    // Answers from `features` from now on; a query already under way answers from the
    // list it began with.
    void replace(feature_list features);

  private:
    // A slot per mask of known bits (mask >> 1), and one for mask 0.
    static constexpr size_t kSlots = (kFeatureMaskKnown >> 1) + 2;
    struct answers {
        feature_list features;
        std::array<std::once_flag, kSlots> made;
        std::array<std::shared_ptr<const std::string>, kSlots> text;
    };
    std::mutex mu_;
    std::shared_ptr<answers> current_;
};

} // namespace olkd_sim

#endif // OLKD_SIM_FEATURES_H
