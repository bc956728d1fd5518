// The steps of scripts and applies: each run and told at its place, checked as the
// daemon would answer them, run in order or as one pending change; and the input a
// script or a file to apply is read from.
#include "olkd_role_run.hpp"

#include "olkd_role_capture.hpp"
#include "olkd_role_client.hpp"
#include "olkd_role_progress.hpp"
#include "olkd_role_text.h"
#include "olkd_role_words.h"

#include "olkd_sim_status.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <utility>

namespace olkd_role
{

using olkd_proto::config_answer;

result judged_run(const command &c, const session &s, std::string *warning)
{
    result r = run(c, s);
    if (s.replayed == nullptr || r.status != kExitOk)
        return r;
    // What the library took, the daemon would still judge.
    const verdict v = s.replayed->take(c);
    if (v.status != 0)
        r = result_of(v.status, s, {});
    if (warning != nullptr)
        *warning = v.warning;
    return r;
}

void say_done(const std::string &line, const session &s)
{
    std::cout << line << (s.changes == capture::print ? " (dry run)\n" : "\n");
}

void say_error(const std::string &where, const std::string &message)
{
    clear_progress();
    std::cout.flush();
    std::cerr << "olkd-role: " << (where.empty() ? "" : where + ": ") << message << '\n';
}

result run_one(const command &c, const session &s, const std::string &where)
{
    std::string warning;
    capture_source(where);
    const result r = [&] {
        const platform_printer printer(s.debug != 0);
        return judged_run(c, s, &warning);
    }();
    if (!warning.empty() && s.warnings)
        say_error(where, "warning: " + warning);
    if (r.status != kExitOk && !r.message.empty())
        say_error(where, r.message);
    return r;
}

result read_replay(const session &s, std::optional<replay> &out)
{
    const platform_printer printer(s.debug != 0);
    config_answer running, current;
    result r = read_configuration("", true, s, current);
    if (r.status == kExitOk && current.pending)
        r = read_configuration("", false, s, running);
    if (r.status == kExitOk)
        out.emplace(std::move(running), std::move(current));
    return r;
}

result check_steps(const std::vector<step> &steps, const session &s, replay &judged,
                   const std::string &name)
{
    session checked = s;
    const kept_back check(checked, judged);
    const result r = run_steps(steps, checked, true, name);
    if (r.status != kExitOk)
        say_error(name, "the check failed; nothing was sent");
    return {r.status, "", r.code, 0};
}

namespace
{

// Runs the steps from `from` on until one fails; its index (the size when none failed).
size_t run_until_failure(const std::vector<step> &steps, size_t from, const session &s,
                         result &total, progress &shown)
{
    for (size_t i = from; i < steps.size(); ++i) {
        shown.at(i);
        const result r = run_one(steps[i].cmd, s, steps[i].where);
        total.changes += r.changes;
        if (r.status != kExitOk) {
            total.status = std::max(total.status, r.status);
            total.code = r.code;
            return i;
        }
        // Under --atomic an entry is made only by the commit.
        if (!steps[i].done.empty() && !s.atomic && s.replayed == nullptr) {
            clear_progress();
            say_done(steps[i].done, s);
        }
    }
    return steps.size();
}

std::string position_of(const std::vector<step> &steps, size_t i)
{
    if (!steps[i].at.empty())
        return steps[i].at;
    return "change " + std::to_string(i + 1) + " of " + std::to_string(steps.size());
}

// A request that the pending change needs, told when it fails; its result, with the
// changes made before it, and its message left out as told.
result pending_step(const command &c, const session &s, const std::string &where,
                    size_t changes = 0)
{
    const result r = run_one(c, s, where);
    return {r.status, "", r.code, changes};
}

// The steps of one pending change: begun, its steps run (run_until_failure), then
// aborted at the first failure or finished.
struct atomic_change {
    const session &s;
    const std::string &name;
    bool was_on = false; // the distribution switch before it began

    // A step whose failure the caller tells.
    result untold(const command &c) const
    {
        const platform_printer printer(s.debug != 0);
        return run(c, s);
    }

    // Refused, before anything is sent, while another change is pending; else
    // distribution on, which makes the pending change this run's own (it runs in a
    // session of its own): from then on no other session can change, commit, abort or
    // switch off what it holds.
    result begin()
    {
        const names_answer state = read_names(list_kind::roles, s);
        if (state.read.status != kExitOk)
            return state.read;
        if (state.names.pending || state.names.holder)
            return {kExitFailed,
                    "another change is pending" +
                        (state.names.holder ? " (held by " + holder_text(*state.names.holder) + ")"
                                            : std::string()) +
                        ": commit or abort it first (nothing was sent)"};
        was_on = state.names.distribution;
        // In a fabric, its commit gives every switch this one's configuration: that is
        // distribution's to allow.
        if (olkd_proto::fabric_state fabric;
            !was_on && read_fabric(s, fabric).status == kExitOk && !fabric.switch_name.empty())
            return {kExitFailed, "an atomic change is a fabric commit: turn distribution on "
                                 "first (nothing was sent)"};
        result r = pending_step(distribution_cmd{true}, s, name + ": distribution on");
        if (r.code == OLKD_SIM_ERR_LOCKED)
            r.message = "nothing was applied";
        return r;
    }

    // After the step `failed` failed: the abort, and distribution off again when it was;
    // `total` as the steps left it.
    result abort(const std::vector<step> &steps, size_t failed, const result &total)
    {
        const result aborted = untold(abort_cmd{});
        // Locked: the pending change is another session's, so none of this run's changes
        // is in it (they were dropped with the change they were in).
        const bool none_pending = aborted.status == kExitOk ||
                                  aborted.code == OLKD_SIM_ERR_NOTHING_PENDING ||
                                  aborted.code == OLKD_SIM_ERR_LOCKED;
        if (!none_pending)
            say_error(name + ": abort", aborted.message);
        if (!was_on)
            pending_step(distribution_cmd{false}, s, name + ": distribution off");
        say_error(name,
                  "stopped at " + position_of(steps, failed) +
                      (none_pending ? ": aborted, nothing was applied"
                                    : ": the abort failed, the changes before it may be pending"));
        return total;
    }

    // Every step made its change: commit (which lets the pending change go, even with
    // nothing in it), then distribution `on`. Distribution stays on when another session
    // holds a pending change by then: that is not this run's failure.
    result finish(const result &total, bool on)
    {
        if (result r = pending_step(commit_cmd{}, s, name + ": commit", total.changes);
            r.status != kExitOk) {
            if (r.code == OLKD_SIM_ERR_NOTHING_PENDING || r.code == OLKD_SIM_ERR_LOCKED)
                r.message = "the pending change was dropped by another session: nothing "
                            "was applied";
            return r;
        }
        if (on)
            return total;
        const result off = untold(distribution_cmd{false});
        if (off.code == OLKD_SIM_ERR_LOCKED || off.code == OLKD_SIM_ERR_PENDING) {
            say_error(name, "distribution stays on: another session's change is pending");
            return total;
        }
        if (off.status != kExitOk)
            say_error(name + ": distribution off", off.message);
        return {off.status, "", off.code, total.changes};
    }
};

} // namespace

result run_steps(const std::vector<step> &steps, const session &s, bool keep_going,
                 const std::string &name)
{
    result total;
    progress shown(steps.size(), s.planned ? "changes" : "lines");
    for (size_t from = 0; from < steps.size();) {
        const size_t failed = run_until_failure(steps, from, s, total, shown);
        if (failed == steps.size())
            break;
        if (!keep_going) {
            say_error(name, "stopped at " + position_of(steps, failed) +
                                (s.planned ? "; the changes before it were made, those after it "
                                             "not sent (with --atomic an apply is all or nothing)"
                                           : "; the lines after it were not run"));
            break;
        }
        from = failed + 1;
    }
    return total;
}

result run_atomic(const std::vector<step> &steps, const session &s, const std::string &name,
                  std::optional<bool> final_distribution)
{
    atomic_change change{s, name};
    if (result r = change.begin(); r.status != kExitOk)
        return r;
    result total;
    progress shown(steps.size(), s.planned ? "changes" : "lines");
    const size_t failed = run_until_failure(steps, 0, s, total, shown);
    clear_progress();
    if (failed < steps.size())
        return change.abort(steps, failed, total);
    const result r = change.finish(total, final_distribution.value_or(change.was_on));
    for (const step &one : steps) {
        if (r.status == kExitOk && !one.done.empty())
            say_done(one.done, s);
    }
    return r;
}

bool read_input(const std::string &path, const std::string &name, std::string &text,
                const input_limit &limit)
{
    std::ifstream file;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) {
            say_error("", "cannot read " + name + ": " + std::strerror(errno));
            return false;
        }
    }
    std::istream &in = path == "-" ? std::cin : file;
    // One byte past the limit at the most: enough to tell that there is more.
    text.clear();
    char chunk[65536];
    while (text.size() <= limit.bytes && in) {
        in.read(chunk, static_cast<std::streamsize>(
                           std::min(sizeof chunk, limit.bytes + 1 - text.size())));
        text.append(chunk, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        say_error("", "cannot read " + name);
        return false;
    }
    if (text.size() > limit.bytes) {
        say_error("", name + " holds more than " + std::to_string(limit.bytes) + " bytes, " +
                          limit.what + "; it was not read");
        return false;
    }
    return true;
}

std::string input_name(const std::string &file)
{
    return file == "-" ? "<stdin>" : printable(file);
}

} // namespace olkd_role
