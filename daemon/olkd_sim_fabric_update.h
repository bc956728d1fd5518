// What this switch takes of the fabric, as one change of the writer (olkd_sim_writer.h):
// made by the replica (olkd_sim_fabric_replica.cpp) for what it watches and reads
// whole, and by the checks (olkd_sim_fabric.cpp) in the place of a request, such as a
// commit's own configuration. Inside the fabric only.
#ifndef OLKD_SIM_FABRIC_UPDATE_H
#define OLKD_SIM_FABRIC_UPDATE_H

#include "olkd_sim_fabric.h"

#include <cstdint>
#include <optional>
#include <string>

namespace olkd_sim {

// What the fabric has and this switch is to take, as one change of the writer: the
// distribution setting, the configuration of a commit (which replaces the running one
// and the pending rows), the revision applied, the lease. A revision older than the one
// applied changes nothing.
class fabric::update final : public queued_change {
  public:
    update() : queued_change(OLKD_OPC_ROLE_COMMIT, {"fabric", "", 0}) {}
    explicit update(const queued_change &asked) : queued_change(asked.opcode, asked.origin) {}
    ~update() override = default;

    std::optional<bool> distribution;
    std::optional<std::string> config;
    std::int64_t revision = 0; // 0: taken whatever was applied before, and not recorded
    std::optional<std::int64_t> lease;
    // Why pending rows are to go when no commit replaces them (empty: they stay).
    std::string drop_pending;
    bool own_commit = false; // `config` is this switch's pending configuration
    std::string said; // what it did besides, for its log line

    int32 apply(store &db) override;

  private:
    static void replace_running(store &db, const olkd_proto::config_answer &taken);
};

} // namespace olkd_sim

#endif // OLKD_SIM_FABRIC_UPDATE_H
